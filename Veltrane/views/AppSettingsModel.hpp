#pragma once
// The settings window's view model: the page shown, the "Send Crash Reports" switch, the links and the
// issue e-mail. The switch is the stored user default that crash reporting reads; the crash client and
// the desktop's URL handlers come in through small interfaces so that tests count their calls.

#include "Veltrane/model/AppLanguage.hpp"
#include "Veltrane/model/SettingsPage.hpp"
#include "platform/bundle/UserDefaults.hpp"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <string>

namespace veltrane {

class Veltrane;

// The settings window's pages as QML names them: `SettingsPage.General`, `SettingsPage.CrashPrivacy`.
namespace SettingsPageForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(veltrane::settings)
QML_NAMED_ELEMENT(SettingsPage)
} // namespace SettingsPageForeign

// Crash reporting as the switch needs it: the build's address (absent: unavailable in this build) and
// the call that starts or stops the client after the switch changed.
class CrashReportingControl {
public:
    virtual ~CrashReportingControl() = default;
    virtual std::optional<std::string> address() const = 0;
    virtual void configure() = 0;
};

// Opens links: web pages through `xdg-open` with the URL as its one argument, e-mail through the
// desktop's mailto handler. A failed launch logs one line and nothing else.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void openWebPage(const QUrl &url) = 0;
    virtual void openMail(const QUrl &url) = 0;
};

// The desktop's opener: xdg-open for web pages, the platform's URL services for e-mail.
std::unique_ptr<LinkOpener> desktopLinkOpener();

// The running kernel's version as the issue e-mail states it: "Linux " and the first three numbers of the
// release ("6.1.0-18-amd64" gives "Linux 6.1.0"; missing numbers are 0); "Linux Unknown" without any.
QString operatingSystemLine(const std::string &kernelRelease);
// The release of the running kernel (uname).
std::string kernelRelease();

// The issue e-mail: mailto `address` with the subject and the body as query values, every character but
// the unreserved ones percent-encoded, lines broken by CRLF with none at the end. Nothing when `address`
// forms no URL.
std::optional<QUrl> issueMailURL(const QString &address, const QString &subject, const QString &firstLine,
                                 const QString &version, const QString &build, const QString &osLine);

class AppSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(veltrane::settings::SettingsPage page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(bool sendCrashReports READ sendCrashReports NOTIFY changed)
    Q_PROPERTY(bool crashReportingAvailable READ crashReportingAvailable CONSTANT)

public:
    struct Settings {
        QString website;      // https, host only
        QString supportEmail;
        QString version;      // empty: "Unknown"
        QString build;        // empty: "Unknown"
        QString osLine;
    };
    AppSettingsModel(Settings settings, UserDefaults defaults, CrashReportingControl &crash, LinkOpener &opener,
                     AppLanguage language, SettingsPage page, QObject *parent = nullptr);
    ~AppSettingsModel() override;

    // The application's: this build's addresses and version, the standard defaults, the program's crash
    // reporting, the desktop's opener, the language of `app`'s settings (followed while the window lives).
    static AppSettingsModel *make(Veltrane &app, std::unique_ptr<CrashReportingControl> crash,
                                  SettingsPage page, QObject *parent = nullptr);

    int revision() const { return revision_; }
    SettingsPage page() const { return page_; }
    void setPage(SettingsPage page);
    bool sendCrashReports() const;
    bool crashReportingAvailable() const { return crash_.address().has_value(); }
    void setLanguage(AppLanguage language);

    Q_INVOKABLE QString text(const QString &key) const;
    // The switch was flipped by the user: stores the value and starts or stops reporting. A failed write
    // shows the stored value again and leaves reporting as it was.
    Q_INVOKABLE void setSendCrashReports(bool on);
    Q_INVOKABLE void showPrivacy() { setPage(SettingsPage::CrashPrivacy); }
    Q_INVOKABLE void backToSettings() { setPage(SettingsPage::General); }
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void reportIssue();

signals:
    void changed();

private:
    void emitChanged();
    Settings settings_;
    UserDefaults defaults_;
    CrashReportingControl &crash_;
    LinkOpener &opener_;
    AppLanguage language_;
    SettingsPage page_;
    int revision_ = 0;
    std::unique_ptr<CrashReportingControl> ownedCrash_;
    std::unique_ptr<LinkOpener> ownedOpener_;
};

} // namespace veltrane
