/*
 * Carries a permission request from the button to the status line. requestContinue() raises
 * checking_ and starts the coroutine runRequest(), which awaits the handed-in action, stores its
 * answer and lowers the flag. The status line is computed from access_ and language_, so a change
 * of either emits statusChanged().
 */
#include "Veltrane/shell/DesktopSetupModel.hpp"

#include "Veltrane/shell/OnboardingPreview.hpp"
#include "Veltrane/model/Localized.hpp"

#include <QVariantMap>

#include <QtGlobal>

namespace veltrane {

DesktopSetupModel::DesktopSetupModel(RequestAccess requestAccess, std::optional<QImage> preview, FinderAccess access,
                                     AppLanguage language, QObject *parent)
    : QObject(parent), requestAccess_(std::move(requestAccess)), preview_(std::move(preview)), access_(access),
      language_(language) {}

const char *DesktopSetupModel::statusKey(FinderAccess access) {
    switch (access) {
    case FinderAccess::granted:
    case FinderAccess::needsConsent:
        return QT_TRANSLATE_NOOP("Veltrane", "Click Continue to allow this. Without it, the scene can’t keep your icons clear.");
    case FinderAccess::denied:
        return QT_TRANSLATE_NOOP("Veltrane", "Reading your desktop icons was refused. Click Continue to ask again.");
    case FinderAccess::unavailable:
        break;
    }
    // Reached for unavailable, and for a number outside the enumeration, so there is a text in
    // every case.
    return QT_TRANSLATE_NOOP("Veltrane", "Your desktop icons can’t be read yet. Click Continue to try again.");
}

QString DesktopSetupModel::statusLine() const { return localized(statusKey(access_), language_); }

QVariantList DesktopSetupModel::sampleIcons() {
    QVariantList icons;
    for (const OnboardingSampleIcon &icon : onboardingSampleIcons())
        icons.append(QVariantMap{{QStringLiteral("x"), icon.x}, {QStringLiteral("y"), icon.y},
                                 {QStringLiteral("folder"), icon.folder}});
    return icons;
}

void DesktopSetupModel::setLanguage(AppLanguage language) {
    if (language_ == language)
        return;
    language_ = language;
    emit languageChanged();
    emit statusChanged();
}

QString DesktopSetupModel::text(const QString &key, int language) const {
    return localized(key.toStdString(), AppLanguage(language));
}

void DesktopSetupModel::setChecking(bool checking) {
    if (checking_ == checking)
        return;
    checking_ = checking;
    emit checkingChanged();
}

void DesktopSetupModel::requestContinue() {
    if (checking_)
        return;
    // Raised before the coroutine starts: a QCoro task runs at once up to its first suspension, so
    // an immediate answer could otherwise lower the flag before it was raised.
    setChecking(true);
    runRequest();
}

QCoro::Task<> DesktopSetupModel::runRequest() {
    // Lives in the coroutine frame and turns null when the model is destroyed. After the await, no
    // member may be touched until it has been tested.
    QPointer<DesktopSetupModel> self(this);
    const FinderAccess answer = co_await requestAccess_();
    // A granted answer has closed the window, which may have dropped this model.
    if (!self)
        co_return;
    if (access_ != answer) {
        access_ = answer;
        emit accessChanged();
        emit statusChanged();
    }
    // Done for an unchanged answer too, or the button would stay blocked.
    setChecking(false);
}

} // namespace veltrane
