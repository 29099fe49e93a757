/*
 * Turns the bytes of an update feed into checked items and picks the one to offer. parseUpdateFeed
 * walks the entries, hands an archive to parseArchive and throws at the first value that breaks
 * the form, so a caller gets the full list or nothing. newestUpdate then weighs such a list
 * against the running version: parseVersion turns the texts into numbers and compareVersions
 * orders them.
 */
#include "platform/updates/UpdateFeed.hpp"

#include "base/StrictJson.hpp"

#include <QRegularExpression>

namespace veltrane::updates {

namespace {

QString qText(const json::Json &value, std::string_view what) {
    return QString::fromStdString(json::asString(value, what));
}

UpdateArchive parseArchive(const json::Json &archive) {
    json::asObject(archive, "archive");
    UpdateArchive out;
    const std::string &url = json::asString(json::required(archive, "url"), "archive.url");
    // The scheme as written: QUrl would lower its case.
    if (!url.starts_with("https://"))
        json::fail("archive.url", "an https address");
    out.url = QUrl(QString::fromStdString(url), QUrl::StrictMode);
    if (!out.url.isValid() || out.url.host().isEmpty() || !out.url.userInfo().isEmpty())
        json::fail("archive.url", "an https address with a host");
    out.length = json::asInteger<std::uint64_t>(json::required(archive, "length"), "archive.length");
    // The upper end is included: 268,435,456 passes, 268,435,457 does not.
    if (out.length == 0 || out.length > maximumArchiveLength)
        json::fail("archive.length", "a length from 1 byte to 256 MiB");
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(json::asString(json::required(archive, "signature"), "archive.signature")),
        QByteArray::AbortOnBase64DecodingErrors);
    // With the abort option a stray character makes the result test false instead of being
    // skipped; the size test then refuses well-formed base64 of another length.
    if (!decoded || decoded.decoded.size() != 64)
        json::fail("archive.signature", "64 bytes in base64");
    out.signature = decoded.decoded;
    return out;
}

} // namespace

std::optional<std::vector<unsigned long long>> parseVersion(const QString &version) {
    // Unlike $, \z refuses a trailing line feed. At most nine digits a piece keep toULongLong
    // below from overflowing. "1.10.2" matches; "1." and "v1.2" do not.
    static const QRegularExpression dotted(QStringLiteral("\\A[0-9]{1,9}(\\.[0-9]{1,9})*\\z"));
    if (!dotted.match(version).hasMatch())
        return std::nullopt;
    std::vector<unsigned long long> numbers;
    for (const QString &piece : version.split(u'.'))
        numbers.push_back(piece.toULongLong());
    return numbers;
}

int compareVersions(const std::vector<unsigned long long> &a, const std::vector<unsigned long long> &b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned long long x = i < a.size() ? a[i] : 0;
        const unsigned long long y = i < b.size() ? b[i] : 0;
        // The first differing number decides: {1,10} against {1,9} gives 1, though "1.10" sorts
        // first as text. {1,3} against {1,3,0} shows no difference and gives 0.
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::vector<UpdateItem> parseUpdateFeed(std::string_view bytes) {
    const json::Json feed = json::parse(bytes);
    std::vector<UpdateItem> items;
    for (const json::Json &entry : json::asArray(json::required(feed, "items"), "items")) {
        json::asObject(entry, "item");
        UpdateItem item;
        item.version = qText(json::required(entry, "version"), "version");
        if (!parseVersion(item.version))
            json::fail("version", "a dotted decimal version");
        item.displayVersion = qText(json::required(entry, "displayVersion"), "displayVersion");
        if (const json::Json *description = json::optional(entry, "description"))
            item.description = qText(*description, "description");
        if (const json::Json *format = json::optional(entry, "descriptionFormat"))
            item.descriptionFormat = qText(*format, "descriptionFormat");
        if (const json::Json *archive = json::optional(entry, "archive"))
            item.archive = parseArchive(*archive);
        item.informationOnly = !item.archive;
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem> &items, const QString &runningVersion) {
    const auto running = parseVersion(runningVersion);
    if (!running)
        return std::nullopt;
    std::optional<UpdateItem> newest;
    // Starting at the running version lets one strict comparison find both "newer than running"
    // and "newest so far". With 1.2.0 running and items 1.1, 1.3.0 and 1.3, the first is skipped,
    // 1.3.0 is taken, and the equal 1.3 does not replace it.
    std::vector<unsigned long long> newestVersion = *running;
    for (const UpdateItem &item : items) {
        const auto version = parseVersion(item.version);
        if (version && compareVersions(*version, newestVersion) > 0) {
            newest = item;
            newestVersion = *version;
        }
    }
    return newest;
}

} // namespace veltrane::updates
