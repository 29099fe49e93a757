/*
 * Converts shader functions to and from one flat byte format and finds them by name. Parsing moves
 * a cursor through the bytes, checks each length against what is left before using it, and drops
 * everything at the first fault, so a caller gets the full list or nothing. Serialising writes the
 * same fields in the same order, so the two must change together.
 */
#include "platform/gpu/Library.hpp"

#include <cstring>

namespace veltrane::gpu {

// Shader library files.

namespace {

constexpr std::uint32_t kLibraryVersion = 1;

struct Reader {
    const std::vector<std::uint8_t> &bytes;
    std::size_t at = 0;
    // Leaves both `value` and the cursor alone when fewer than four bytes remain. The subtraction
    // cannot wrap, because `at` never passes the end.
    bool word(std::uint32_t &value) {
        if (bytes.size() - at < 4)
            return false;
        value = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
                std::uint32_t(bytes[at + 3]) << 24;
        at += 4;
        return true;
    }
};

void putWord(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

} // namespace

std::optional<std::vector<ShaderFunction>> parseShaderLibrary(const std::vector<std::uint8_t> &bytes,
                                                              std::string *error) {
    auto refuse = [&](const char *reason) -> std::optional<std::vector<ShaderFunction>> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // Twelve bytes cover the magic, version and count, so the two reads below cannot run short and
    // their results need no check.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "VLSL", 4) != 0)
        return refuse("not a shader library");
    Reader reader{bytes, 4};
    std::uint32_t version = 0, count = 0;
    reader.word(version);
    reader.word(count);
    if (version != kLibraryVersion)
        return refuse("unknown version");
    std::vector<ShaderFunction> functions;
    // `count` is the file's own claim, so nothing is reserved for it; one too high ends at the
    // first read past the data. Zero gives an empty list, not a refusal.
    for (std::uint32_t i = 0; i < count; ++i) {
        ShaderFunction function;
        std::uint32_t nameLength = 0, stage = 0, words = 0;
        // Compared with the bytes left, not added to the cursor, so a huge length cannot wrap
        // round the check.
        if (!reader.word(nameLength) || nameLength == 0 || nameLength > bytes.size() - reader.at)
            return refuse("truncated function name");
        function.name.assign(reinterpret_cast<const char *>(bytes.data() + reader.at), nameLength);
        reader.at += nameLength;
        // Keeps the cast below to the two enumerators.
        if (!reader.word(stage) || stage > 1)
            return refuse("unknown stage");
        function.stage = ShaderStage(stage);
        // Dividing the bytes left avoids overflow in `words * 4` and bounds the resize by the
        // file's size: 10 bytes left allow 2 words.
        if (!reader.word(words) || words == 0 || words > (bytes.size() - reader.at) / 4)
            return refuse("truncated SPIR-V");
        function.spirv.resize(words);
        for (auto &word : function.spirv)
            reader.word(word);
        // Lookup by name returns the first match, so a second function of the same name could
        // never be reached.
        for (const auto &other : functions)
            if (other.name == function.name)
                return refuse("duplicate function name");
        functions.push_back(std::move(function));
    }
    if (reader.at != bytes.size())
        return refuse("trailing bytes");
    return functions;
}

std::vector<std::uint8_t> serializeShaderLibrary(const std::vector<ShaderFunction> &functions) {
    std::vector<std::uint8_t> out{'V', 'L', 'S', 'L'};
    putWord(out, kLibraryVersion);
    putWord(out, std::uint32_t(functions.size()));
    for (const auto &function : functions) {
        putWord(out, std::uint32_t(function.name.size()));
        out.insert(out.end(), function.name.begin(), function.name.end());
        putWord(out, std::uint32_t(function.stage));
        putWord(out, std::uint32_t(function.spirv.size()));
        for (std::uint32_t word : function.spirv)
            putWord(out, word);
    }
    return out;
}

Library::Library(std::vector<ShaderFunction> functions) : functions_(std::move(functions)) {}

// The pointer leads into `functions_`, so it must not outlive this Library.
const ShaderFunction *Library::function(const std::string &name) const {
    for (const auto &function : functions_)
        if (function.name == name)
            return &function;
    return nullptr;
}

std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto &function : functions_)
        names.push_back(function.name);
    return names;
}

} // namespace veltrane::gpu
