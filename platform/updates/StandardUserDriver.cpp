/*
 * Shows the stages of an update in one QML window and carries the user's choice back to the
 * updater. The public show methods store what their stage needs and then call show(), which sets
 * the stage, emits changed() and creates the window on first use; the title, the message and the
 * button texts are worked out from the stage whenever they are read. An offered update leaves its
 * reply in `reply_` until install(), later() or a dismissal takes it out.
 */
#include "platform/updates/StandardUserDriver.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QRegularExpression>

#include <cstring>

namespace veltrane::updates {

namespace {

// The English text is also the key: what is passed to text() must match it byte for byte, curly
// apostrophes included, or the English text appears in the Chinese window too.
struct Translation {
    const char *english;
    const char *chinese;
};

// The window's texts; %1 is a version.
constexpr Translation translations[] = {
    {"Software Update", "软件更新"},
    {"Veltrane %1 is available", "Veltrane %1 现已推出"},
    {"Veltrane %1 can’t be installed automatically. Download it from the Veltrane website.",
     "Veltrane %1 无法自动安装。请从 Veltrane 网站下载。"},
    {"You’re up to date", "已是最新版本"},
    {"Veltrane %1 is the newest version available.", "Veltrane %1 是目前的最新版本。"},
    {"Update Error", "更新出错"},
    {"Downloading Update…", "正在下载更新…"},
    {"Installing Update…", "正在安装更新…"},
    {"Veltrane will quit and open again when the update is installed.", "更新安装完成后，Veltrane 将退出并重新打开。"},
    {"Install Update", "安装更新"},
    {"Later", "稍后"},
    {"OK", "好"},
};

} // namespace

StandardUserDriver::StandardUserDriver(std::optional<Bundle> host, QObject *parent)
    : QObject(parent), host_(std::move(host)) {}

StandardUserDriver::~StandardUserDriver() {
    window_.reset(); // while the properties it binds to still exist
}

void StandardUserDriver::setLanguage(const QString &language) {
    // Any language but zh-Hans becomes English, so going from "en" to "fr" changes nothing and
    // emits nothing.
    const QString chosen = language == QLatin1String("zh-Hans") ? language : QStringLiteral("en");
    if (chosen == language_)
        return;
    language_ = chosen;
    emit changed();
}

QString StandardUserDriver::text(const char *english) const {
    if (language_ == QLatin1String("zh-Hans"))
        for (const Translation &translation : translations)
            if (std::strcmp(translation.english, english) == 0)
                return QString::fromUtf8(translation.chinese);
    return QString::fromUtf8(english);
}

void StandardUserDriver::showUpdateFound(const UpdateItem &item, CheckState, Reply reply) {
    reply_ = std::move(reply); // an earlier reply still held answers dismiss as it goes
    version_ = item.displayVersion;
    const QString description = item.description.value_or(QString());
    // Plain text and Markdown are shown as written; any other format is taken for HTML and
    // stripped of its tags.
    const bool plain = item.descriptionFormat == QLatin1String("plain-text") ||
                       item.descriptionFormat == QLatin1String("markdown");
    notes_ = plain ? description : plainTextFromHTML(description).trimmed();
    progress_ = -1;
    show(item.informationOnly ? QStringLiteral("informationOnly") : QStringLiteral("found"));
}

void StandardUserDriver::showUpdateInFocus() {
    ++focusRequests_;
    emit focusRequested();
    // Before the first show() there is no window to raise, and the signal alone goes out.
    if (window_)
        for (QObject *root : window_->rootObjects())
            QMetaObject::invokeMethod(root, "raise");
}

void StandardUserDriver::dismissUpdateInstallation() {
    // Held in a local, the reply is destroyed only when this function ends, after close() has
    // cleared the stage.
    Reply dropped(std::move(reply_));
    close();
}

void StandardUserDriver::showUpdateNotFound(const QString &runningVersion) {
    // Set before show(), whose changed() makes the window read the texts again; the other stages
    // keep this order.
    version_ = runningVersion;
    show(QStringLiteral("notFound"));
}

void StandardUserDriver::showUpdaterError(const QString &message) {
    error_ = message;
    show(QStringLiteral("error"));
}

void StandardUserDriver::showDownloadProgress(std::uint64_t received, std::uint64_t total) {
    // -1 stands for an unknown fraction and avoids a division by zero: 50 of 200 bytes gives 0.25,
    // 50 of 0 gives -1.
    progress_ = total > 0 ? double(received) / double(total) : -1;
    show(QStringLiteral("downloading"));
}

void StandardUserDriver::showInstalling() {
    progress_ = -1;
    show(QStringLiteral("installing"));
}

void StandardUserDriver::install() {
    // The reply is taken out and the stage closed before the answer is given, since the callback
    // may show the next stage right away and a close() after it would wipe that stage. later()
    // does the same.
    Reply reply(std::move(reply_));
    close();
    reply(UserChoice::install);
}

void StandardUserDriver::later() {
    Reply reply(std::move(reply_));
    close();
    reply(UserChoice::dismiss);
}

QString StandardUserDriver::title() const {
    if (stage_ == QLatin1String("found") || stage_ == QLatin1String("informationOnly"))
        return text("Veltrane %1 is available").arg(version_);
    if (stage_ == QLatin1String("notFound"))
        return text("You’re up to date");
    if (stage_ == QLatin1String("error"))
        return text("Update Error");
    if (stage_ == QLatin1String("downloading"))
        return text("Downloading Update…");
    if (stage_ == QLatin1String("installing"))
        return text("Installing Update…");
    return {};
}

QString StandardUserDriver::message() const {
    if (stage_ == QLatin1String("informationOnly"))
        return text("Veltrane %1 can’t be installed automatically. Download it from the Veltrane website.").arg(version_);
    if (stage_ == QLatin1String("notFound"))
        return text("Veltrane %1 is the newest version available.").arg(version_);
    if (stage_ == QLatin1String("error"))
        return error_;
    if (stage_ == QLatin1String("installing"))
        return text("Veltrane will quit and open again when the update is installed.");
    // A found update, a running download and a closed window have no message.
    return {};
}

QString StandardUserDriver::installText() const {
    // Only a found update can be installed from here; at every other stage the button just
    // acknowledges.
    return stage_ == QLatin1String("found") ? text("Install Update") : text("OK");
}

QString StandardUserDriver::laterText() const { return text("Later"); }

QString StandardUserDriver::windowTitle() const { return text("Software Update"); }

QString StandardUserDriver::plainTextFromHTML(const QString &html) {
    static const QRegularExpression listItem(QStringLiteral("(?i)<li[^>]*>"));
    static const QRegularExpression lineEnd(QStringLiteral("(?i)</(?:li|p)>|<br\\s*/?>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    // The order matters. List and line tags turn into bullets and breaks before the remaining tags
    // are dropped, so "<li>One</li>" gives "• One" and a line break. Entities follow, so that
    // "&lt;b&gt;" survives as the text "<b>". "&amp;" comes last, so that "&amp;lt;" ends as
    // "&lt;" and isn't decoded twice.
    text.replace(listItem, QStringLiteral("• "));
    text.replace(lineEnd, QStringLiteral("\n"));
    text.replace(tag, QString());
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QStringLiteral("\u2019"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

QObject *StandardUserDriver::window() const {
    // Null before the first show(), and also when the QML failed to load and left no root object.
    return window_ && !window_->rootObjects().isEmpty() ? window_->rootObjects().first() : nullptr;
}

void StandardUserDriver::show(QString stage) {
    stage_ = std::move(stage);
    // Release notes belong to the two stages that offer an update; later stages must not show
    // them.
    if (stage_ != QLatin1String("found") && stage_ != QLatin1String("informationOnly"))
        notes_.clear();
    emit changed();
    // An existing window follows changed() and needs nothing more. Without a GUI application none
    // is made, but the stage and the signal still work.
    if (window_ || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    window_ = std::make_unique<QQmlApplicationEngine>();
    // Has to come before load(), so that the bindings find the driver when they are first
    // evaluated.
    window_->setInitialProperties({{QStringLiteral("updateDriver"), QVariant::fromValue<QObject *>(this)}});
    window_->load(QUrl(QStringLiteral("qrc:/veltrane/updates/UpdateWindow.qml")));
}

void StandardUserDriver::close() {
    stage_.clear();
    notes_.clear();
    emit changed(); // the window hides itself; it is kept for the next stage
}

} // namespace veltrane::updates
