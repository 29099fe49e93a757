/*
 * Keeps a quietly found update as a pair, notice_ and reply_. showUpdateFound() sets both before
 * it calls onNoticeChange, dismissNotice() gives up both, and takeReply() moves out just the
 * reply. While a notice is set, focus requests go to onFocusNotice instead of the base class.
 */
#include "Veltrane/shell/MenuBarUpdateDriver.hpp"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace veltrane {

// Cuts at grapheme boundaries, so an emoji or accented letter of several code units is not split.
// `count` must be above 0, since counting starts at 1.
QString leadingCharacters(const QString &text, qsizetype count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (graphemes.toNextBoundary() >= 0) {
        if (++seen == count)
            return text.left(graphemes.position());
    }
    return text;
}

MenuBarUpdateDriver::MenuBarUpdateDriver(std::optional<Bundle> host, QObject *delegate)
    : StandardUserDriver(std::move(host), delegate) {}

void MenuBarUpdateDriver::showUpdateFound(const updates::UpdateItem &item, updates::CheckState state,
                                          updates::Reply reply) {
    if (state.userInitiated || item.informationOnly) {
        StandardUserDriver::showUpdateFound(item, state, std::move(reply));
        return;
    }
    notice_ = Notice{item.displayVersion, condensedNotes(item.description, item.descriptionFormat)};
    reply_ = std::move(reply); // an earlier reply is dropped here
    if (onNoticeChange)
        onNoticeChange();
}

void MenuBarUpdateDriver::showUpdateInFocus() {
    if (notice_) {
        if (onFocusNotice)
            onFocusNotice();
        return;
    }
    StandardUserDriver::showUpdateInFocus();
}

void MenuBarUpdateDriver::dismissUpdateInstallation() {
    StandardUserDriver::dismissUpdateInstallation();
    if (notice_)
        dismissNotice();
}

void MenuBarUpdateDriver::dismissNotice() {
    // The local holds the reply until the function ends, so it is dropped after the notice is
    // cleared and onNoticeChange has run.
    updates::Reply dropped = std::move(reply_);
    notice_.reset();
    if (onNoticeChange)
        onNoticeChange();
}

QString MenuBarUpdateDriver::condensedNotes(const std::optional<QString> &description,
                                            const std::optional<QString> &format) {
    // The cut comes before the conversion, which bounds the HTML to be parsed; markup counts
    // towards the limit. An absent format differs from both names and is treated as HTML.
    QString text = leadingCharacters(description.value_or(QString()), maximumDescription);
    if (format != QLatin1String("plain-text") && format != QLatin1String("markdown"))
        text = plainTextFromHTML(text);

    // Line feed, vertical tab, form feed, carriage return (with a following line feed counted once),
    // next line, line separator, paragraph separator.
    static const QRegularExpression newline(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    QStringList kept;
    for (const QString &piece : text.split(newline, Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty())
            continue;
        kept.append(line);
        if (kept.size() == maximumNoteLines)
            break;
    }
    return leadingCharacters(kept.join(u'\n'), maximumNotes);
}

} // namespace veltrane
