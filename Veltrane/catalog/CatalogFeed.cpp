/*
 * Turns the raw bytes of a catalog feed into checked records, and compares and hashes those
 * records. decodeFeed works in stages: it bounds the size, parses the JSON into records by shape
 * alone, checks the totals, then every bundle and every scene, and finally drops the scenes of
 * another API version. Any failure throws, so a caller gets a complete feed or nothing. The id
 * sets live only for one decodeFeed call and carry the duplicate check across all bundles.
 * Equality and hashing share the same title normalisation, which keeps the records usable as keys
 * in hashed containers.
 */
#include "Veltrane/catalog/CatalogFeed.hpp"

#include "Veltrane/store/ScenePlugins.hpp"
#include "base/StrictJson.hpp"
#include "platform/network/UrlError.hpp"

#include <QString>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cctype>

namespace veltrane {
namespace {

// Makes canonically equal spellings identical: "é" as U+00E9 and as "e" followed by U+0301 both
// become U+00E9.
QString nfc(const std::string &text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C);
}

bool sameTitle(const std::string &a, const std::string &b) { return a == b || nfc(a) == nfc(b); }

// Byte-wise, so meant for ASCII. Callers run isCatalogIdentifier first. The unsigned char
// parameter matters because std::tolower is undefined for negative values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The running seed takes part in each step, so the order of the calls is part of the hash.
void combine(std::size_t &seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// Checks presence and type only. Ranges, patterns and duplicates are left to decodeFeed, which
// sees all the bundles together.
ProScene decodeScene(const json::Json &value) {
    json::asObject(value, "scene");
    ProScene scene;
    scene.id = json::asString(json::required(value, "id"), "id");
    scene.title = json::asString(json::required(value, "title"), "title");
    scene.apiVersion = json::asInteger<std::int64_t>(json::required(value, "apiVersion"), "apiVersion");
    scene.previewRevision = json::asInteger<std::int64_t>(json::required(value, "previewRevision"), "previewRevision");
    // An absent revision keeps the default of 1, the one value decodeFeed accepts for a scene
    // without a digest.
    if (const json::Json *revision = json::optional(value, "bundleRevision"))
        scene.bundleRevision = json::asInteger<std::int64_t>(*revision, "bundleRevision");
    if (const json::Json *digest = json::optional(value, "archiveSHA256"))
        scene.archiveSHA256 = json::asString(*digest, "archiveSHA256");
    return scene;
}

SceneBundle decodeBundle(const json::Json &value) {
    json::asObject(value, "bundle");
    SceneBundle bundle;
    bundle.id = json::asString(json::required(value, "id"), "id");
    bundle.title = json::asString(json::required(value, "title"), "title");
    // The announced count is read as it stands, not derived from the list; validateBundle compares
    // the two.
    bundle.sceneCount = json::asInteger<std::int64_t>(json::required(value, "sceneCount"), "sceneCount");
    for (const json::Json &scene : json::asArray(json::required(value, "scenes"), "scenes"))
        bundle.scenes.push_back(decodeScene(scene));
    return bundle;
}

bool inRevisionRange(std::int64_t value) { return value >= 1 && value <= catalogLimits::revision; }

[[noreturn]] void refuse() { throw UrlError(UrlError::Code::cannotDecodeContentData); }

} // namespace

bool operator==(const ProScene &a, const ProScene &b) {
    return a.id == b.id && a.apiVersion == b.apiVersion && a.previewRevision == b.previewRevision &&
           a.bundleRevision == b.bundleRevision && a.archiveSHA256 == b.archiveSHA256 && sameTitle(a.title, b.title);
}

bool operator==(const SceneBundle &a, const SceneBundle &b) {
    return a.id == b.id && a.sceneCount == b.sceneCount && sameTitle(a.title, b.title) && a.scenes == b.scenes;
}

// The size limit of 80 includes the first character, which must be a letter. The explicit ASCII
// tests are needed because std::isalpha and std::isalnum depend on the locale and may accept
// higher bytes.
bool isCatalogIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 80 || !std::isalpha(static_cast<unsigned char>(text.front())) ||
        static_cast<unsigned char>(text.front()) > 0x7f)
        return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && (std::isalnum(byte) || c == '.' || c == '-');
    });
}

bool isArchiveDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool obeysTitleRule(std::string_view title) {
    // A leading U+FEFF is a character of the title here, not a byte-order mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder(QByteArrayView(title.data(), qsizetype(title.size())));
    // Trimming serves this test only: a title of nothing but spaces fails, while " Beach " passes
    // and keeps its spaces.
    if (text.trimmed().isEmpty())
        return false;
    // The finder starts at position 0 and each step lands on the end of one cluster, so the steps
    // count clusters. "e" plus U+0301 counts once. The 101st step returns at once, without walking
    // the rest of a long title.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    std::size_t count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count > catalogLimits::titleCharacters)
            return false;
    }
    // UCS-4 gives each code point whole; in UTF-16 a character above U+FFFF would be looked up as
    // two surrogates. Category Cf includes the zero-width joiner U+200D and the U+FEFF kept by the
    // decoder, so a title with either is refused.
    for (char32_t character : text.toUcs4()) {
        const auto category = QChar::category(character);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

// The order of the tests counts: the id is known to be ASCII before it is lower-cased, and it is
// recorded even if a later test fails, so a set used for a failed bundle should not be reused. The
// count may exceed the list but not fall short of it: 5 announced with 3 listed passes, 2
// announced with 3 listed fails.
bool validateBundle(const SceneBundle &bundle, std::set<std::string> &bundleIds) {
    return isCatalogIdentifier(bundle.id) && bundleIds.insert(lowered(bundle.id)).second && obeysTitleRule(bundle.title) &&
           bundle.sceneCount >= 1 && bundle.sceneCount <= catalogLimits::sceneCount &&
           bundle.sceneCount >= std::int64_t(bundle.scenes.size());
}

Feed decodeFeed(std::string_view bytes) {
    if (bytes.size() > catalogLimits::feedBytes)
        throw UrlError(UrlError::Code::dataLengthExceedsMaximum);
    const json::Json document = json::parse(bytes);
    json::asObject(document, "feed");
    Feed feed;
    feed.version = json::asInteger<std::int64_t>(json::required(document, "version"), "version");
    for (const json::Json &bundle : json::asArray(json::required(document, "bundles"), "bundles"))
        feed.bundles.push_back(decodeBundle(bundle));

    std::size_t sceneTotal = 0;
    for (const SceneBundle &bundle : feed.bundles)
        sceneTotal += bundle.scenes.size();
    // The scene total needs its own limit: 32 bundles of 32 scenes would each be valid but add up
    // to 1,024.
    if (feed.version != 2 || feed.bundles.size() > catalogLimits::bundles || sceneTotal > catalogLimits::scenes)
        refuse();

    // Both sets span the whole feed, so a scene cannot appear in two bundles. They are separate,
    // so a bundle and a scene may share an id.
    std::set<std::string> bundleIds, sceneIds;
    for (const SceneBundle &bundle : feed.bundles) {
        if (!validateBundle(bundle, bundleIds))
            refuse();
    }
    for (const SceneBundle &bundle : feed.bundles) {
        for (const ProScene &scene : bundle.scenes) {
            if (!isCatalogIdentifier(scene.id) || ScenePlugins::isBuiltIn(scene.id) ||
                !sceneIds.insert(lowered(scene.id)).second || !obeysTitleRule(scene.title) ||
                !inRevisionRange(scene.previewRevision) || !inRevisionRange(scene.bundleRevision) ||
                scene.apiVersion < 1)
                refuse();
            // With a digest any revision in range is accepted; without one only revision 1 is.
            // Revision 2 with no digest therefore refuses the whole feed.
            if (scene.archiveSHA256 ? !isArchiveDigest(*scene.archiveSHA256) : scene.bundleRevision != 1)
                refuse();
        }
    }
    // Runs after validation, so a malformed scene of another API version still fails the feed.
    // sceneCount is left alone: a bundle announcing 5 and listing 3, one of them with apiVersion
    // 2, ends with 2 scenes and a count of 5. A bundle may end up with no scenes.
    for (SceneBundle &bundle : feed.bundles)
        std::erase_if(bundle.scenes, [](const ProScene &scene) { return scene.apiVersion != 1; });
    return feed;
}

} // namespace veltrane

// Must agree with operator==: titles that compare equal have to hash equally, hence the normalised
// title. A field added to one belongs in the other.
std::size_t std::hash<veltrane::ProScene>::operator()(const veltrane::ProScene &scene) const noexcept {
    std::size_t seed = std::hash<std::string>{}(scene.id);
    veltrane::combine(seed, qHash(veltrane::nfc(scene.title)));
    veltrane::combine(seed, std::hash<std::int64_t>{}(scene.apiVersion));
    veltrane::combine(seed, std::hash<std::int64_t>{}(scene.previewRevision));
    veltrane::combine(seed, std::hash<std::int64_t>{}(scene.bundleRevision));
    veltrane::combine(seed, scene.archiveSHA256 ? std::hash<std::string>{}(*scene.archiveSHA256) : 0);
    return seed;
}

// Scenes are mixed in list order, matching the vector comparison in operator==, for which order
// counts too.
std::size_t std::hash<veltrane::SceneBundle>::operator()(const veltrane::SceneBundle &bundle) const noexcept {
    std::size_t seed = std::hash<std::string>{}(bundle.id);
    veltrane::combine(seed, qHash(veltrane::nfc(bundle.title)));
    veltrane::combine(seed, std::hash<std::int64_t>{}(bundle.sceneCount));
    for (const veltrane::ProScene &scene : bundle.scenes)
        veltrane::combine(seed, std::hash<veltrane::ProScene>{}(scene));
    return seed;
}
