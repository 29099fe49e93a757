#pragma once
// Speaks a short sentence to screen-reader users. Qt has no announcement call: while accessibility is
// active, an alert event is raised on an alert-role object named with the sentence, which the screen
// reader reads out. Does nothing while accessibility is off. Main thread.

#include <QObject>
#include <QString>

#include <functional>

class QAccessibleEvent;

namespace veltrane {

class Announcer : public QObject {
    Q_OBJECT

public:
    explicit Announcer(QObject *parent = nullptr);

    void announce(const QString &sentence);
    // The sentence of the last announcement, for the alert object's name.
    const QString &sentence() const { return sentence_; }

    // Whether a screen reader listens, and where the alert goes: QAccessible::isActive() and
    // QAccessible::updateAccessibility(), which drops every event, a test's update handler included,
    // while no screen reader listens.
    std::function<bool()> isActive;
    std::function<void(QAccessibleEvent *)> deliver;

private:
    QString sentence_;
};

} // namespace veltrane
