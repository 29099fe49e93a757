/*
 * Turns a sentence into an accessibility alert. announce() stores the sentence and sends an event
 * about the Announcer; Qt then asks the factory for that object's interface, which reads the
 * stored sentence back as its name. The interface keeps no text of its own, so a later
 * announcement changes what it reports.
 */
#include "Veltrane/export/Announcer.hpp"

#include <QAccessible>
#include <QAccessibleObject>

namespace veltrane {
namespace {

// The alert the screen reader sees: its name is the sentence.
class AnnouncementAccessible final : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(Announcer *announcer) : QAccessibleObject(announcer) {}
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name || kind == QAccessible::Description
                   ? static_cast<Announcer *>(object())->sentence()
                   : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override { return {}; }
};

QAccessibleInterface *announcementFactory(const QString &className, QObject *object) {
    // Null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("veltrane::Announcer"))
        return new AnnouncementAccessible(static_cast<Announcer *>(object));
    return nullptr;
}

} // namespace

Announcer::Announcer(QObject *parent) : QObject(parent), isActive(&QAccessible::isActive), deliver(&QAccessible::updateAccessibility) {
    // The static runs the installation once per process, however many Announcers are made.
    static const bool installed = (QAccessible::installFactory(announcementFactory), true);
    (void)installed;
}

void Announcer::announce(const QString &sentence) {
    if (!isActive())
        return;
    // Stored before the event goes out, because the name may be read during delivery.
    sentence_ = sentence;
    QAccessibleEvent alert(this, QAccessible::Alert);
    deliver(&alert);
}

} // namespace veltrane
