#pragma once
// Helpers shared by the tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace veltrane::testing {

// Runs the Qt event loop until `done` is true or `limit` has passed. Returns `done()`.
bool runEventsUntil(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Runs the Qt event loop for about `duration`.
void runEventsFor(std::chrono::milliseconds duration);

// A fresh folder under the build's temporary area, removed with everything in it on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for its lifetime (absent value: unset), then restores the old one.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points every XDG base directory of this process into a fresh folder, for one test.
class TemporaryHome {
public:
    TemporaryHome();
    const std::filesystem::path &path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    ScopedEnvironment home_, data_, cache_, config_, runtime_;
};

// What `action` threw (the what() of any std::exception, a BeachFailure's sentence included), or "no failure".
std::string failureText(const std::function<void()> &action);

// Where a test saves a picture for a person to look at: <build folder>/test-artifacts/<name>. The folder
// is made when missing.
std::filesystem::path testArtifactPath(const std::string &name);

// Reads or writes a whole file; throws std::runtime_error on failure.
std::string readFile(const std::filesystem::path &path);
void writeFile(const std::filesystem::path &path, const std::string &bytes);

// A binary property list ("bplist00"), a dictionary {"a": [[[…]]]} of `levels` one-element arrays nested in
// each other, the innermost empty: 9 bytes a level (4-byte references and offsets), so 116,000 levels come
// to just under 1 MiB.
std::string deeplyNestedBinaryPropertyList(std::size_t levels);

// Whether files in `folder` keep user extended attributes (tmpfs and some others may not).
bool userAttributesWork(const std::filesystem::path &folder);

} // namespace veltrane::testing
