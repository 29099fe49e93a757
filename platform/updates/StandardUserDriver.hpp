#pragma once
// The updater's own window: a small QML window for the checks the user starts, for information-only
// updates and for the progress of an installation. The window binds to this object's properties and
// answers through install() and later(); nothing shows without a QGuiApplication (tests read the
// properties). Texts in English or Simplified Chinese ("zh-Hans"). Main thread.

#include "platform/bundle/Bundle.hpp"
#include "platform/updates/UserDriver.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QQmlApplicationEngine;

namespace veltrane::updates {

class StandardUserDriver : public QObject, public UserDriver {
    Q_OBJECT
    // "" (nothing to show), "found", "informationOnly", "notFound", "error", "downloading", "installing"
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed) // 0…1, or -1 when unknown
    Q_PROPERTY(QString installText READ installText NOTIFY changed)
    Q_PROPERTY(QString laterText READ laterText NOTIFY changed)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
    Q_PROPERTY(int focusRequests READ focusRequests NOTIFY focusRequested)

public:
    // `host`: the application whose updates these are.
    explicit StandardUserDriver(std::optional<Bundle> host, QObject *parent = nullptr);
    ~StandardUserDriver() override;

    // "en" or "zh-Hans"; anything else reads as English.
    void setLanguage(const QString &language);

    void showUpdateFound(const UpdateItem &item, CheckState state, Reply reply) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;
    void showUpdateNotFound(const QString &runningVersion) override;
    void showUpdaterError(const QString &message) override;
    void showDownloadProgress(std::uint64_t received, std::uint64_t total) override;
    void showInstalling() override;

    // The window's buttons. Without a pending reply they only close the window.
    Q_INVOKABLE void install();
    Q_INVOKABLE void later();

    QString stage() const { return stage_; }
    QString title() const;
    QString message() const;
    QString notes() const { return notes_; }
    double progress() const { return progress_; }
    QString installText() const;
    QString laterText() const;
    QString windowTitle() const;
    int focusRequests() const { return focusRequests_; }
    bool hasPendingReply() const { return bool(reply_); }
    const std::optional<Bundle> &host() const { return host_; }
    // Release notes given as HTML, as plain text: list items become "• " lines, closing list-item and
    // paragraph tags and line breaks become line feeds, other tags go, and six entities are decoded,
    // "&amp;" last.
    static QString plainTextFromHTML(const QString &html);
    // The window while it is open (only with a QGuiApplication), else null.
    QObject *window() const;

signals:
    void changed();
    void focusRequested();

private:
    QString text(const char *english) const;
    void show(QString stage);
    void close();

    std::optional<Bundle> host_;
    QString language_ = QStringLiteral("en");
    QString stage_;
    QString version_;
    QString notes_;
    QString error_;
    double progress_ = -1;
    int focusRequests_ = 0;
    Reply reply_;
    std::unique_ptr<QQmlApplicationEngine> window_;
};

} // namespace veltrane::updates
