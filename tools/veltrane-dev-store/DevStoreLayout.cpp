/*
 * Builds the store folder from scene bundles. For each scene layOutStore zips the bundle, places
 * or draws the preview, digests the finished archive and collects a feed entry; the feed is
 * written last, once the files it lists exist. The digest depends on the archive's bytes, so
 * zipBundle fixes what would vary between runs: entry order, times and permissions. Nothing is
 * kept between calls but the files, and a failure throws, leaving those already written in place.
 */
#include "tools/veltrane-dev-store/DevStoreLayout.hpp"

#include "platform/codesign/SigningKeys.hpp"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace veltrane::devstore {
namespace fs = std::filesystem;

namespace {

// Every entry carries the same time, so that the same bundle always gives the same archive and digest.
constexpr time_t entryTime = 1'577'836'800; // 2020-01-01

} // namespace

// Entries are only registered at first; libzip reads the files and writes the archive in
// zip_close, so the bundle must stay unchanged until this returns. An existing archive is removed
// first because ZIP_EXCL refuses one.
void zipBundle(const fs::path &bundle, const fs::path &zip) {
    fs::create_directories(zip.parent_path());
    fs::remove(zip);
    int error = 0;
    zip_t *archive = zip_open(zip.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive)
        throw std::runtime_error("dev store: cannot create " + zip.string());
    // Drops the archive without writing it and throws, so no line after a call to it runs.
    auto fail = [&](const std::string &what) {
        zip_discard(archive);
        throw std::runtime_error("dev store: " + what + ": " + zip.string());
    };
    const fs::path top = bundle.filename();
    const zip_int64_t topIndex = zip_dir_add(archive, (top.string() + "/").c_str(), ZIP_FL_ENC_UTF_8);
    if (topIndex < 0 || zip_file_set_mtime(archive, zip_uint64_t(topIndex), entryTime, 0) != 0)
        fail("cannot add the bundle folder");
    std::vector<fs::path> items;
    for (const auto &item : fs::recursive_directory_iterator(bundle))
        items.push_back(item.path());
    // Directory iteration has no fixed order. Sorting gives one, with a folder ahead of its
    // contents.
    std::sort(items.begin(), items.end());
    for (const fs::path &item : items) {
        const std::string name = (top / fs::relative(item, bundle)).string();
        const auto status = fs::symlink_status(item);
        if (fs::is_directory(status)) {
            const zip_int64_t index = zip_dir_add(archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
            // The upper 16 bits hold the Unix mode: a directory, rwx for its owner.
            if (index < 0 || zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                              (040700u) << 16) != 0 ||
                zip_file_set_mtime(archive, zip_uint64_t(index), entryTime, 0) != 0)
                fail("cannot add " + name);
            continue;
        }
        zip_source_t *source = zip_source_file(archive, item.c_str(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A source belongs to the archive once added; after a failure it is still ours to
            // free.
            zip_source_free(source);
            fail("cannot add " + name);
        }
        // Only the owner's execute bit survives: 0700 becomes 0755 and 0600 becomes 0644, so a
        // differing umask does not change the digest.
        const bool executable = (fs::status(item).permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             (executable ? 0100755u : 0100644u) << 16) != 0 ||
            zip_file_set_mtime(archive, zip_uint64_t(index), entryTime, 0) != 0)
            fail("cannot mark " + name);
    }
    if (zip_close(archive) != 0)
        fail("cannot write");
}

std::string archiveDigest(const fs::path &zip) {
    std::ifstream in(zip, std::ios::binary);
    if (!in)
        throw std::runtime_error("dev store: cannot read " + zip.string());
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and fails, yet its bytes count: 70,000 bytes arrive as
    // 65,536 and 4,464, then an empty read ends the loop.
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        hash.add(std::string_view(buffer.data(), std::size_t(in.gcount())));
    return toHex(hash.finish());
}

// A plain preview for a scene that brings none: a diagonal gradient in a colour taken from its id.
void drawPreview(const std::string &id, const fs::path &file) {
    const std::size_t hue = std::hash<std::string>{}(id) % 360;
    QImage image(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // t runs from 0 to 1038/1040, so the brightness goes from 0.45 to about 0.95, within
            // the 0 to 1 that fromHsvF accepts.
            const double t = double(x + y) / double(image.width() + image.height());
            line[x] = QColor::fromHsvF(float(hue) / 360.0f, 0.55f, float(0.45 + 0.5 * t)).rgb();
        }
    }
    if (!image.save(QString::fromStdString(file.string()), "JPEG", 85))
        throw std::runtime_error("dev store: cannot write " + file.string());
}

std::string layOutStore(const fs::path &store, const StoreBundle &bundle) {
    nlohmann::json scenes = nlohmann::json::array();
    for (const StoreScene &scene : bundle.scenes) {
        const fs::path zip = store / "v3/bundles" / bundle.id / "scenes" / scene.id / std::to_string(scene.bundleRevision);
        zipBundle(scene.bundle, zip);
        const fs::path preview = store / "v1/previews" / scene.id / (std::to_string(scene.previewRevision) + ".jpg");
        fs::create_directories(preview.parent_path());
        if (scene.preview)
            fs::copy_file(*scene.preview, preview, fs::copy_options::overwrite_existing);
        else
            drawPreview(scene.id, preview);
        scenes.push_back({{"id", scene.id},
                          {"title", scene.title},
                          {"apiVersion", 1},
                          {"previewRevision", scene.previewRevision},
                          {"bundleRevision", scene.bundleRevision},
                          {"archiveSHA256", archiveDigest(zip)}});
    }
    // The doubled braces make "bundles" an array holding one object. sceneCount is at least 1,
    // even beside an empty scene list.
    const nlohmann::json feed = {
        {"version", 2},
        {"bundles", {{{"id", bundle.id}, {"title", bundle.title}, {"sceneCount", std::max<std::size_t>(1, scenes.size())},
                      {"scenes", scenes}}}}};
    const std::string bytes = feed.dump();
    fs::create_directories(store / "v2");
    std::ofstream out(store / "v2/catalog", std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing here brings out a write error that the stream's destructor would swallow.
    if (!out.flush())
        throw std::runtime_error("dev store: cannot write the feed");
    return bytes;
}

} // namespace veltrane::devstore
