/*
 * Keeps one Preferences value in one file. Loading turns a file that cannot be read or decoded
 * into defaults, while saving lets its errors reach the caller. Before replacing anything, a save
 * tries to decode the bytes on disk, so content that load() ignored is copied aside first.
 */
#include "Veltrane/model/PreferenceStore.hpp"

#include "platform/bundle/AtomicFile.hpp"

#include <QUuid>

#include <system_error>

namespace veltrane {
namespace fs = std::filesystem;

Preferences PreferenceStore::load() const {
    try {
        return Preferences::decode(readWholeFile(file));
    } catch (const fs::filesystem_error &) {
        return {};  // no file or unreadable: the defaults, silently
    } catch (const json::JsonError &) {
        return {};  // kept on disk; the next save moves it aside first
    }
}

void PreferenceStore::save(const Preferences &preferences) const {
    const fs::path folder = file.parent_path();
    if (!folder.empty())
        fs::create_directories(folder);

    std::error_code error;
    const bool exists = fs::exists(fs::status(file, error));
    // A file that does not exist yet is normal for a first save; another status error stops here,
    // before anything is written.
    if (error && error != std::errc::no_such_file_or_directory)
        throw fs::filesystem_error("status", file, error);
    if (exists) {
        const std::string old = readWholeFile(file);
        try {
            (void)Preferences::decode(old);
        } catch (const json::JsonError &) {
            const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            writeFileAtomically(folder / ("settings-recovered-" + uuid.toStdString() + ".json"), old);
        }
    }
    writeFileAtomically(file, preferences.encode());
}

} // namespace veltrane
