/*
 * Backs the settings window: it keeps the page and the language, reads the crash switch from the
 * user defaults, and turns link and mail requests into URLs for a LinkOpener. A change ends in
 * emitChanged(), which raises the revision and then signals. The constructor only borrows its
 * crash control and opener, while make() builds the real ones, hands them over to the model and
 * ties its language to the application's. The free functions assemble the issue e-mail from plain
 * strings and touch no model state.
 */
#include "Veltrane/views/AppSettingsModel.hpp"

#include "Veltrane/app/Veltrane.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/model/CrashReportSwitch.hpp"
#include "Veltrane/model/Localized.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/system/ProcessEnvironment.hpp"

#include <QDesktopServices>
#include <QRegularExpression>

#include <sys/utsname.h>

namespace veltrane {

namespace {

class DesktopLinkOpener : public LinkOpener {
public:
    // A failure logs the host alone, which leaves the URL's path and query out of the log.
    void openWebPage(const QUrl &url) override {
        // No shell: the URL is xdg-open's one argument.
        if (!startDetachedProgram(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
            log("views", "xdg-open could not be started for " + url.host().toStdString());
    }
    void openMail(const QUrl &url) override {
        if (!QDesktopServices::openUrl(url))
            log("views", "no mail application took the issue e-mail");
    }
};

} // namespace

std::unique_ptr<LinkOpener> desktopLinkOpener() { return std::make_unique<DesktopLinkOpener>(); }

// Only the start of the release is matched, so any suffix is ignored: "5.15-generic" gives "Linux
// 5.15.0".
QString operatingSystemLine(const std::string &kernelRelease) {
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = numbers.match(QString::fromStdString(kernelRelease));
    if (!match.hasMatch())
        return QStringLiteral("Linux Unknown");
    // A missing group captures empty text and counts as 0. Passing through a number drops leading
    // zeros, so "6.01" reads 6.1.0.
    auto part = [&](int i) {
        const QString text = match.captured(i);
        return text.isEmpty() ? QStringLiteral("0") : QString::number(text.toULongLong());
    };
    return QStringLiteral("Linux %1.%2.%3").arg(part(1), part(2), part(3));
}

std::string kernelRelease() {
    utsname name{};
    // The empty result of a failed call has no leading number, so operatingSystemLine() turns it
    // into "Linux Unknown".
    if (uname(&name) != 0)
        return {};
    return name.release;
}

std::optional<QUrl> issueMailURL(const QString &address, const QString &subject, const QString &firstLine,
                                 const QString &version, const QString &build, const QString &osLine) {
    // The address enters the URL unescaped, so the pattern admits no "?", "&" or space, which
    // would end the address early or break the URL. An empty address fails too.
    static const QRegularExpression mailbox(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$"));
    if (!mailbox.match(address).hasMatch())
        return std::nullopt;
    // Three line breaks leave two blank lines for the user's text. With version 1.4 and build 27
    // the body ends in "Veltrane 1.4 (27)" and, on its own line, the system line.
    const QString body = firstLine + QStringLiteral("\r\n\r\n\r\n") + QStringLiteral("Veltrane ") +
                         (version.isEmpty() ? QStringLiteral("Unknown") : version) + QStringLiteral(" (") +
                         (build.isEmpty() ? QStringLiteral("Unknown") : build) + QStringLiteral(")\r\n") + osLine;
    // Everything but the unreserved characters is escaped: some handlers read a bare "+" as a space.
    const QByteArray encoded = "mailto:" + address.toUtf8() + "?subject=" + QUrl::toPercentEncoding(subject) +
                               "&body=" + QUrl::toPercentEncoding(body);
    // The bytes are already percent-encoded and must be parsed as such. Strict mode reports a
    // malformed URL as invalid instead of repairing it.
    QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The crash control and the opener are kept as references, so both must outlive the model.
AppSettingsModel::AppSettingsModel(Settings settings, UserDefaults defaults, CrashReportingControl &crash,
                                   LinkOpener &opener, AppLanguage language, SettingsPage page,
                                   QObject *parent)
    : QObject(parent), settings_(std::move(settings)), defaults_(std::move(defaults)), crash_(crash),
      opener_(opener), language_(language), page_(page) {}

AppSettingsModel::~AppSettingsModel() = default;

AppSettingsModel *AppSettingsModel::make(Veltrane &app, std::unique_ptr<CrashReportingControl> crash,
                                         SettingsPage page, QObject *parent) {
    Settings settings;
    settings.website = QStringLiteral(VELTRANE_WEBSITE_URL);
    settings.supportEmail = QStringLiteral(VELTRANE_SUPPORT_EMAIL);
    // Without a bundle, version and build stay empty, and the issue e-mail then says "Unknown" for
    // both.
    if (const auto bundle = Bundle::main()) {
        settings.version = QString::fromStdString(bundle->infoString("CFBundleShortVersionString").value_or(""));
        settings.build = QString::fromStdString(bundle->infoString("CFBundleVersion").value_or(""));
    }
    settings.osLine = operatingSystemLine(kernelRelease());
    auto opener = desktopLinkOpener();
    // The model binds references to the two objects first and receives their ownership below.
    // Moving a unique_ptr leaves the object where it is, so the references stay valid. The crash
    // pointer must not be null.
    auto *model = new AppSettingsModel(std::move(settings), UserDefaults::standard(), *crash, *opener,
                                       app.preferences().language, page, parent);
    model->ownedCrash_ = std::move(crash);
    model->ownedOpener_ = std::move(opener);
    // The model is the connection's context, so the connection ends with it. The QPointer lets the
    // handler notice an application that is already gone.
    connect(&app, &Veltrane::preferencesChanged, model,
            [model, app = QPointer<Veltrane>(&app)] { if (app) model->setLanguage(app->preferences().language); });
    return model;
}

// The revision rises before the signal, so a handler that reads it sees the new number.
void AppSettingsModel::emitChanged() {
    ++revision_;
    emit changed();
}

void AppSettingsModel::setPage(SettingsPage page) {
    if (page == page_)
        return;
    page_ = page;
    emitChanged();
}

// text() has no change signal of its own, so a new language reaches its readers through changed().
void AppSettingsModel::setLanguage(AppLanguage language) {
    if (language == language_)
        return;
    language_ = language;
    emitChanged();
}

// Nothing is cached: each call reads the stored default, so the switch cannot drift from it.
bool AppSettingsModel::sendCrashReports() const { return crashReportsEnabled(defaults_); }

QString AppSettingsModel::text(const QString &key) const { return localized(key.toStdString(), language_); }

void AppSettingsModel::setSendCrashReports(bool on) {
    // An unchanged value is not written again, but the signal still goes out so that the view
    // re-reads the stored state.
    if (on == sendCrashReports()) {
        emitChanged();
        return;
    }
    try {
        defaults_.setBoolean(crashReportsDefaultsKey, on);
    } catch (const std::exception &error) {
        // The switch goes back to what is stored, so reporting never looks off while it stays on.
        log("views", std::string("Send Crash Reports not saved: ") + error.what());
        emitChanged();
        return;
    }
    // The client is reconfigured only after the write has succeeded, because the stored default is
    // what decides whether it reports.
    crash_.configure();
    emitChanged();
}

void AppSettingsModel::openWebsite() { opener_.openWebPage(QUrl(settings_.website)); }
// The path is appended as plain text, so the website setting must not end in a slash.
void AppSettingsModel::openPrivacyPolicy() { opener_.openWebPage(QUrl(settings_.website + QStringLiteral("/privacy"))); }
void AppSettingsModel::openTerms() { opener_.openWebPage(QUrl(settings_.website + QStringLiteral("/terms"))); }

void AppSettingsModel::reportIssue() {
    const auto url = issueMailURL(settings_.supportEmail, localized("Veltrane issue", language_),
                                  localized("Describe the issue:", language_), settings_.version, settings_.build,
                                  settings_.osLine);
    if (url)
        opener_.openMail(*url);
}

} // namespace veltrane
