// The shader seed: linked into Mesa's cache folder of its own driver id, left alone when the user chose
// Mesa's cache themselves, and, drawn with, used when it matches and ignored when it does not (another
// driver, damaged bytes), with the same picture and the seed never written.

#include "platform/gpu/ShaderCacheSeed.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
using namespace veltrane::gpu;
using veltrane::testing::readFile;
using veltrane::testing::TemporaryFolder;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const std::string idA(40, 'a'), idB(40, 'b');

// An environment of `variables` only, looked up as getenv does.
std::function<const char *(const char *)> environmentOf(const std::map<std::string, std::string> &variables) {
    return [variables](const char *name) -> const char * {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

// The header Mesa 22.3 writes at the start of both files of a Fossilize database (util/fossilize_db.c:
// 0x81, "FOSSILIZEDB", three zero bytes, format version 6), as its files in a cache folder show.
const std::string fossilizeHeader("\x81" "FOSSILIZEDB\0\0\0\x06", 16);

// A seed folder holding <id>/llvmpipe/seed.foz and seed_idx.foz: Fossilize headers, then bytes that do
// not matter here.
void writeSeed(const fs::path &folder, const std::string &id, const std::string &indexHeader = fossilizeHeader) {
    fs::create_directories(folder / id / "llvmpipe");
    writeFile(folder / id / "llvmpipe" / "seed.foz", fossilizeHeader + "database of " + id);
    writeFile(folder / id / "llvmpipe" / "seed_idx.foz", indexHeader + "index of " + id);
}

fs::path driverFolder(const fs::path &cache, const std::string &id) {
    return cache / "mesa_shader_cache_sf" / id / "llvmpipe";
}

TEST(ShaderCacheSeed, LinksEachSeedIntoTheFolderOfItsDriver) {
    TemporaryFolder folder;
    const fs::path seeds = folder.path() / "ShaderSeed", cache = folder.path() / "ShaderCache";
    writeSeed(seeds, idA);
    writeSeed(seeds, idB);
    // Left from an earlier launch: a link to an older application's seed, a stray file, and the cache
    // Mesa writes itself.
    fs::create_directories(driverFolder(cache, idB));
    fs::create_symlink(folder.path() / "older" / "seed.foz", driverFolder(cache, idB) / "veltrane-seed.foz");
    writeFile(driverFolder(cache, idB) / "veltrane-seed_idx.foz", "stray");
    writeFile(driverFolder(cache, idB) / "foz_cache.foz", "the process's own cache");

    std::string note;
    const auto variables = useShaderCacheSeed(seeds, cache, environmentOf({}), &note);

    EXPECT_EQ(note, "");
    const std::vector<EnvironmentVariable> expected{{"MESA_SHADER_CACHE_DIR", cache.string()},
                                                    {"MESA_DISK_CACHE_SINGLE_FILE", "1"},
                                                    {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "veltrane-seed"}};
    EXPECT_EQ(variables, expected);
    for (const std::string &id : {idA, idB}) {
        SCOPED_TRACE(id);
        for (const char *name : {"seed.foz", "seed_idx.foz"}) {
            const fs::path link = driverFolder(cache, id) / ("veltrane-" + std::string(name));
            ASSERT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), seeds / id / "llvmpipe" / name);
        }
    }
    // Folders it made are private, as Mesa makes its own.
    EXPECT_EQ(fs::status(driverFolder(cache, idA)).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(readFile(driverFolder(cache, idB) / "foz_cache.foz"), "the process's own cache");
    // Linking again finds everything in place.
    EXPECT_EQ(useShaderCacheSeed(seeds, cache, environmentOf({}), &note), expected);
    EXPECT_EQ(readFile(seeds / idA / "llvmpipe" / "seed.foz"), fossilizeHeader + "database of " + idA);
}

TEST(ShaderCacheSeed, ChangesNothingWhenTheUserChoseOrThereIsNoSeed) {
    const struct {
        const char *name;
        std::map<std::string, std::string> environment;
        bool seeded;
    } rows[] = {
        {"cache turned off", {{"MESA_SHADER_CACHE_DISABLE", "1"}}, true},
        {"cache turned off, older name", {{"MESA_GLSL_CACHE_DISABLE", "true"}}, true},
        {"cache folder chosen", {{"MESA_SHADER_CACHE_DIR", "/elsewhere"}}, true},
        {"cache folder chosen, older name", {{"MESA_GLSL_CACHE_DIR", "/elsewhere"}}, true},
        {"single file chosen, even off", {{"MESA_DISK_CACHE_SINGLE_FILE", "0"}}, true},
        {"database cache chosen", {{"MESA_DISK_CACHE_DATABASE", "1"}}, true},
        {"own read-only databases", {{"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "mine"}}, true},
        {"own list of read-only databases", {{"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST", "/list"}}, true},
        {"no seed in the application", {}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        const fs::path seeds = folder.path() / "ShaderSeed", cache = folder.path() / "ShaderCache";
        if (row.seeded)
            writeSeed(seeds, idA);
        EXPECT_TRUE(useShaderCacheSeed(seeds, cache, environmentOf(row.environment)).empty());
        EXPECT_FALSE(fs::exists(cache));
    }
}

// Mesa 22.3 crashes at the first draw when it refuses a read-only database's index header (seen with an
// empty index, a changed magic byte and an index cut short), so those seeds must never be linked.
TEST(ShaderCacheSeed, LeavesOutSeedsMesaWouldRefuse) {
    std::string otherVersion = fossilizeHeader;
    otherVersion[15] = 7;
    std::string olderVersion = fossilizeHeader;
    olderVersion[15] = 5;
    const struct {
        const char *name;
        std::function<void(const fs::path &device)> change;
        bool linked;
    } rows[] = {
        {"index missing", [](const fs::path &d) { fs::remove(d / "seed_idx.foz"); }, false},
        {"database missing", [](const fs::path &d) { fs::remove(d / "seed.foz"); }, false},
        {"index empty", [](const fs::path &d) { writeFile(d / "seed_idx.foz", ""); }, false},
        {"index cut inside its header", [](const fs::path &d) { writeFile(d / "seed_idx.foz", fossilizeHeader.substr(0, 10)); }, false},
        {"index magic changed", [](const fs::path &d) { writeFile(d / "seed_idx.foz", "\x81" "FOSSILIZEDX\0\0\0\x06 entries"); }, false},
        {"format version Mesa 22.3 does not read", [&](const fs::path &d) {
             writeFile(d / "seed_idx.foz", otherVersion);
             writeFile(d / "seed.foz", otherVersion);
         }, false},
        {"database and index of different versions", [&](const fs::path &d) { writeFile(d / "seed_idx.foz", olderVersion); }, false},
        {"the oldest version Mesa 22.3 reads, in both", [&](const fs::path &d) {
             writeFile(d / "seed_idx.foz", olderVersion);
             writeFile(d / "seed.foz", olderVersion);
         }, true},
        {"a database whose entries are damaged: only cache misses", [](const fs::path &d) {
             writeFile(d / "seed.foz", fossilizeHeader + std::string(64, '\xff'));
         }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        const fs::path seeds = folder.path() / "ShaderSeed", cache = folder.path() / "ShaderCache";
        writeSeed(seeds, idA);
        row.change(seeds / idA / "llvmpipe");
        EXPECT_EQ(!useShaderCacheSeed(seeds, cache, environmentOf({})).empty(), row.linked);
        EXPECT_EQ(fs::is_symlink(driverFolder(cache, idA) / "veltrane-seed_idx.foz"), row.linked);
    }
}

// --- Drawing with the seed the build made for this machine --------------------------------------------

const fs::path application = VELTRANE_TEST_APPLICATION;
const fs::path buildSeed = application / "Contents" / "Resources" / "ShaderSeed";

// Mesa's variables, cleared in each drawing process so the test's own environment cannot choose for it.
constexpr const char *mesaCacheVariables[] = {
    "MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR",
    "MESA_DISK_CACHE_SINGLE_FILE", "MESA_DISK_CACHE_DATABASE", "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS",
    "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST"};

// The Beach's first frame drawn by veltrane-render-scene in a process of its own with the caches folder
// in `home`: with the seed folder `seed` as the application takes its own, or, without one, with Mesa's
// cache off. The exit status.
int drawBeach(const fs::path &home, const std::optional<fs::path> &seed, const fs::path &output) {
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    const pid_t child = fork();
    if (child == 0) {
        for (const char *name : mesaCacheVariables)
            unsetenv(name);
        if (!seed)
            setenv("MESA_SHADER_CACHE_DISABLE", "1", 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<std::string> arguments{VELTRANE_TEST_RENDER_TOOL, "--application", application.string(), "--bundle",
                                           (application / "Contents/PlugIns/beach.ombrelscene").string(),
                                           "--output", output.string()};
        if (seed) {
            arguments.push_back("--shader-seed");
            arguments.push_back(seed->string());
        }
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the drawing process compiled anything itself: an index Mesa wrote into its own single-file
// cache holds more than the 16-byte Fossilize header.
bool compiledAnything(const fs::path &home) {
    const fs::path cache = home / "cache" / "app.veltrane.Veltrane" / "ShaderCache";
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator(cache, error)) {
        if (entry.path().filename() == "foz_cache_idx.foz" && fs::file_size(entry.path()) > 16)
            return true;
    }
    return false;
}

// Every file under `folder` with its bytes.
std::map<fs::path, std::string> filesIn(const fs::path &folder) {
    std::map<fs::path, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder)] = readFile(entry.path());
    }
    return files;
}

// The one <id>/<device> folder of a seed.
fs::path deviceFolder(const fs::path &seed) {
    for (const auto &id : fs::directory_iterator(seed))
        for (const auto &device : fs::directory_iterator(id.path()))
            return device.path();
    return {};
}

// Damages a Fossilize database: every `step`th byte after its 16-byte header flipped.
void flipEvery(const fs::path &database, std::size_t step) {
    std::string bytes = readFile(database);
    for (std::size_t at = 16; at < bytes.size(); at += step)
        bytes[at] = char(bytes[at] ^ 0x5a);
    writeFile(database, bytes);
}

TEST(ShaderCacheSeed, DrawsTheSamePictureWhetherTheSeedMatchesOrNot) {
    ASSERT_TRUE(fs::is_directory(buildSeed)) << "the build made no shader seed at " << buildSeed;
    TemporaryFolder work;
    const fs::path reference = work.path() / "reference.png";
    ASSERT_EQ(drawBeach(work.path() / "reference", std::nullopt, reference), 0);
    fs::copy_file(reference, veltrane::testing::testArtifactPath("shader-seed-beach-without-cache.png"),
                  fs::copy_options::overwrite_existing);

    const struct {
        const char *name;
        std::function<void(const fs::path &seed)> change; // applied to a copy of the build's seed
        // Whether the process compiles and keeps what it compiled in its own cache; absent where Mesa
        // compiles but keeps nothing (an entry the seed's index lists and its database fails to give).
        std::optional<bool> compiles;
        const char *artifact = nullptr; // saved for a person to look at, as any picture that differs
    } rows[] = {
        {"the seed made for this driver", [](const fs::path &) {}, false, "shader-seed-beach-with-seed.png"},
        {"a seed of another driver (another cache id)",
         [](const fs::path &seed) {
             const fs::path device = deviceFolder(seed);
             fs::rename(device.parent_path(), seed / std::string(40, '0'));
         },
         true},
        {"damaged entries (every 97th byte after the header flipped)",
         [](const fs::path &seed) { flipEvery(deviceFolder(seed) / "seed.foz", 97); },
         std::nullopt, "shader-seed-beach-with-damaged-seed.png"},
        {"a database cut short inside its first entry",
         [](const fs::path &seed) { fs::resize_file(deviceFolder(seed) / "seed.foz", 64); }, std::nullopt},
        {"damaged index entries (every 13th byte after the header flipped)",
         [](const fs::path &seed) { flipEvery(deviceFolder(seed) / "seed_idx.foz", 13); },
         true},
        {"an index that is no Fossilize database (not linked, Mesa's own cache)",
         [](const fs::path &seed) {
             const fs::path index = deviceFolder(seed) / "seed_idx.foz";
             std::string bytes = readFile(index);
             bytes[1] = 'X';
             writeFile(index, bytes);
         },
         std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path home = work.path() / row.name, seed = home / "ShaderSeed";
        fs::create_directories(home);
        fs::copy(buildSeed, seed, fs::copy_options::recursive);
        row.change(seed);
        const auto before = filesIn(seed);
        const fs::path picture = home / "beach.png";
        ASSERT_EQ(drawBeach(home, seed, picture), 0);
        EXPECT_TRUE(readFile(picture) == readFile(reference)) << "the picture differs from the one drawn without a cache";
        if (row.compiles) {
            EXPECT_EQ(compiledAnything(home), *row.compiles);
        }
        EXPECT_TRUE(filesIn(seed) == before) << "the seed was written";
        if (row.artifact || readFile(picture) != readFile(reference))
            fs::copy_file(picture,
                          veltrane::testing::testArtifactPath(row.artifact ? row.artifact
                                                                              : "shader-seed-" + std::string(row.name) + ".png"),
                          fs::copy_options::overwrite_existing);
    }
}

} // namespace
