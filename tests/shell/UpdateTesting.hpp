#pragma once
// What update tests share: a user driver that records what it was asked to show, and the ZIP of an
// application folder as an update archive carries it.

#include "platform/updates/UserDriver.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/ZipWriter.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrane::testing {

class RecordingDriver : public updates::UserDriver {
public:
    std::vector<std::string> events;
    void showUpdateFound(const updates::UpdateItem &, updates::CheckState, updates::Reply) override {}
    void showUpdateInFocus() override {}
    void dismissUpdateInstallation() override {}
    void showUpdateNotFound(const QString &) override {}
    void showUpdaterError(const QString &) override { events.push_back("error"); }
    void showDownloadProgress(std::uint64_t, std::uint64_t) override {}
    void showInstalling() override { events.push_back("installing"); }
};

// The ZIP of an application folder, its entries under "Veltrane.app/", executables marked 0755.
inline std::string zipOf(const std::filesystem::path &app) {
    namespace fs = std::filesystem;
    std::vector<ZipEntry> entries{ZipEntry::folder("Veltrane.app/")};
    std::vector<fs::path> paths;
    for (const auto &entry : fs::recursive_directory_iterator(app))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path &path : paths) {
        const std::string name = "Veltrane.app/" + fs::relative(path, app).string();
        if (fs::is_directory(path)) {
            entries.push_back(ZipEntry::folder(name + "/"));
        } else {
            const bool executable = (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
            entries.push_back(ZipEntry::file(name, readFile(path), executable ? 0100755 : 0100644));
        }
    }
    return zipArchive(entries);
}

} // namespace veltrane::testing
