/*
 * Hands hand-made scene tables to SceneClass::adopt and checks which are taken and, for the
 * others, the exact reason given. Apart from the null row, each refused row spoils one field of a
 * valid table, so the reason can only come from that field. An accepted row goes on to make a
 * renderer and let it go, and two counters in the callbacks show that both calls reached the
 * table.
 */
#include "Veltrane/host/SceneClass.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace veltrane;

namespace {

int made = 0, destroyed = 0;

// The address of `made` serves as the renderer: a non-null handle that the callbacks here never
// look into.
VeltraneScene *makeRenderer(const VeltraneSceneResources *) {
    ++made;
    return reinterpret_cast<VeltraneScene *>(&made);
}
void destroy(VeltraneScene *) { ++destroyed; }
char *prepare(VeltraneScene *, const uint8_t *, size_t, const VeltraneSceneGPU *) { return nullptr; }
char *apply(VeltraneScene *, const uint8_t *, size_t, double) { return nullptr; }
void encode(VeltraneScene *, double, VeltraneGpuRenderCommandEncoder *) {}
void freeString(char *) {}

// Filled by position, so the values must keep the order of the fields. The last one, null, is the
// changedRegion callback, which a table may leave out.
VeltraneSceneV1 goodTable() {
    return {VELTRANE_SCENE_ABI_VERSION, sizeof(VeltraneSceneV1), VELTRANE_GPU_INTERFACE_VERSION, makeRenderer, destroy,
            prepare, apply, encode, freeString, nullptr};
}

// A table followed by bytes the host must never read: a plug-in's table may be longer or shorter than this
// host's, so the storage around it is made large enough for every row.
struct PaddedTable {
    VeltraneSceneV1 table;
    // The largest size claimed below is 8 bytes past the table, which falls within these 64.
    unsigned char after[64];
};

} // namespace

TEST(SceneClassTest, HandMadeTables) {
    const auto withSize = [](std::size_t size) {
        auto table = goodTable();
        table.size = std::uint32_t(size);
        return table;
    };
    // `auto` in the parameter because the callbacks differ in type; one lambda then clears
    // whichever slot is named.
    const auto without = [](auto VeltraneSceneV1::*slot) {
        auto table = goodTable();
        table.*slot = nullptr;
        return table;
    };
    const auto badSize = [](std::size_t size) {
        return "table size " + std::to_string(size) + ", host knows " + std::to_string(sizeof(VeltraneSceneV1));
    };
    const std::size_t required = VELTRANE_SCENE_V1_REQUIRED_SIZE;
    struct Row {
        const char *name;
        std::optional<VeltraneSceneV1> table; // absent: a null table
        std::optional<std::string> reason;    // absent: accepted
    } rows[] = {
        {"null", std::nullopt, "no table"},
        {"unknown ABI version", [] { auto t = goodTable(); t.abiVersion = 2; return t; }(), "ABI version 2, host knows 1"},
        {"ABI version 0", [] { auto t = goodTable(); t.abiVersion = 0; return t; }(), "ABI version 0, host knows 1"},
        {"another GPU interface", [] { auto t = goodTable(); t.gpuInterfaceVersion = 2; return t; }(),
         "GPU interface 2, host has 1"},
        {"size 0", withSize(0), badSize(0)},
        {"size below the required part", withSize(required - 1), badSize(required - 1)},
        {"larger than known", withSize(sizeof(VeltraneSceneV1) + 8), badSize(sizeof(VeltraneSceneV1) + 8)},
        {"no makeRenderer", without(&VeltraneSceneV1::makeRenderer), "missing makeRenderer"},
        {"no destroy", without(&VeltraneSceneV1::destroy), "missing destroy"},
        {"no prepare", without(&VeltraneSceneV1::prepare), "missing prepare"},
        {"no apply", without(&VeltraneSceneV1::apply), "missing apply"},
        {"no encode", without(&VeltraneSceneV1::encode), "missing encode"},
        {"no freeString", without(&VeltraneSceneV1::freeString), "missing freeString"},
        {"exactly the required part", withSize(required), std::nullopt},
        {"this host's size", goodTable(), std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PaddedTable storage;
        // The pattern is not zero, so a slot read from beyond the table would not pass for an
        // empty one.
        std::memset(&storage, 0xA5, sizeof storage);
        if (row.table)
            storage.table = *row.table;
        std::string reason;
        const auto adopted = SceneClass::adopt(row.table ? &storage.table : nullptr, nullptr, reason);
        if (row.reason) {
            EXPECT_FALSE(adopted);
            EXPECT_EQ(reason, *row.reason);
            continue;
        }
        // Ends the test if a valid table is refused, since `adopted` is dereferenced below.
        ASSERT_TRUE(adopted) << reason;
        made = destroyed = 0;
        // The renderer is a temporary here, so its owner has already destroyed it when the
        // counters are read.
        EXPECT_NE(adopted->makeRenderer(), nullptr);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(destroyed, 1) << "the object went with its owner";
    }
}
