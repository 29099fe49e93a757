#pragma once
// One owner's shader library (the application's or a scene bundle's): the functions of one library file,
// each a named SPIR-V module of one stage whose entry point is "main". Made by Device::makeLibrary; the
// file is written by the build (cmake/VeltraneShaders.cmake).
// Threads: any (immutable once made).
//
// File layout, little-endian: "VLSL", version 1 (u32), function count (u32), then per function: name
// length (u32), name (UTF-8), stage (u32: 0 vertex, 1 fragment), SPIR-V size in 32-bit words (u32), words.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::gpu {

enum class ShaderStage : std::uint32_t { vertex = 0, fragment = 1 };

struct ShaderFunction {
    std::string name;
    ShaderStage stage = ShaderStage::vertex;
    std::vector<std::uint32_t> spirv;
};

// Reads the file format above; nothing when it is malformed (`error` says where).
std::optional<std::vector<ShaderFunction>> parseShaderLibrary(const std::vector<std::uint8_t> &bytes,
                                                              std::string *error = nullptr);
std::vector<std::uint8_t> serializeShaderLibrary(const std::vector<ShaderFunction> &functions);

class Library {
public:
    explicit Library(std::vector<ShaderFunction> functions);

    // Null when the library has no function of that name.
    const ShaderFunction *function(const std::string &name) const;
    std::vector<std::string> functionNames() const;

private:
    std::vector<ShaderFunction> functions_;
};

} // namespace veltrane::gpu
