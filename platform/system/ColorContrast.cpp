/*
 * Asks the desktop portal for two settings over D-Bus and reduces them to one yes or no. The
 * overload taking a connection reads the settings and passes them to the overload taking plain
 * values, which holds the whole decision and can run without a bus. A setting that cannot be read
 * counts as absent, not as an error.
 */
#include "platform/system/ColorContrast.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace veltrane {

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");

// One setting through the portal, its value unwrapped from the variants the portal puts around it.
std::optional<QVariant> readSetting(const QDBusConnection &session, const QString &space, const QString &key) {
    if (!session.isConnected())
        return std::nullopt;
    QDBusConnection bus = session;
    // Blocks the caller for up to 500 milliseconds per setting, so two unanswered reads cost about
    // one second.
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(portal, portalPath, portalSettings, QStringLiteral("Read"))
                     << space << key,
                 QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant value = reply.arguments().first();
    // A loop, because the value can be wrapped in more than one variant.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

bool increasedContrast(std::optional<unsigned> portalContrast, std::optional<bool> gnomeHighContrast) {
    // An answer from the portal is final: 0 or 2 gives false even when GNOME's switch is on.
    if (portalContrast)
        return *portalContrast == 1;
    return gnomeHighContrast.value_or(false);
}

bool increasedContrast(const QDBusConnection &session) {
    std::optional<unsigned> contrast;
    if (const auto value = readSetting(session, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"));
        value && value->canConvert<unsigned>())
        contrast = value->toUInt();
    std::optional<bool> high;
    // The second blocking read is made only when the first gave no usable number.
    if (!contrast)
        if (const auto value = readSetting(session, QStringLiteral("org.gnome.desktop.a11y.interface"),
                                           QStringLiteral("high-contrast"));
            value && value->userType() == QMetaType::Bool)
            high = value->toBool();
    return increasedContrast(contrast, high);
}

bool increasedContrast() { return increasedContrast(QDBusConnection::sessionBus()); }

} // namespace veltrane
