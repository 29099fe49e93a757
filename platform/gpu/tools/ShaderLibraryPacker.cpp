// Build-time tool: packs SPIR-V files compiled by glslc into one shader library file.
// Usage: veltrane-shaderlib <output> <name>:<vertex|fragment>:<file.spv> ...

#include "platform/gpu/Library.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <cstring>
#include <string>

using namespace veltrane::gpu;

// Returns 2 for a malformed command line, 1 when an input cannot be used or the output cannot be
// written, and 0 on success. The output is opened only after every input has been accepted, so a
// bad argument leaves an existing library as it was.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: veltrane-shaderlib <output> <name>:<vertex|fragment>:<file.spv> ...\n";
        return 2;
    }
    std::vector<ShaderFunction> functions;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // In blur:fragment:out/blur.spv the colons are at 4 and 13. Everything after the second is
        // the path, so a path may itself contain colons.
        const auto first = argument.find(':'), second = argument.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            std::cerr << "veltrane-shaderlib: malformed argument " << argument << "\n";
            return 2;
        }
        ShaderFunction function;
        function.name = argument.substr(0, first);
        const std::string stage = argument.substr(first + 1, second - first - 1);
        if (stage != "vertex" && stage != "fragment") {
            std::cerr << "veltrane-shaderlib: unknown stage " << stage << "\n";
            return 2;
        }
        function.stage = stage == "vertex" ? ShaderStage::vertex : ShaderStage::fragment;
        std::ifstream file(argument.substr(second + 1), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // A file that could not be opened has failed without reaching its end; an empty one passes
        // here and is turned away below.
        if (!file.good() && !file.eof()) {
            std::cerr << "veltrane-shaderlib: cannot read " << argument.substr(second + 1) << "\n";
            return 1;
        }
        // SPIR-V is a stream of 32-bit words, so a length of 10 bytes cannot be a module.
        if (bytes.empty() || bytes.size() % 4 != 0) {
            std::cerr << "veltrane-shaderlib: not SPIR-V: " << argument.substr(second + 1) << "\n";
            return 1;
        }
        function.spirv.resize(bytes.size() / 4);
        std::memcpy(function.spirv.data(), bytes.data(), bytes.size());
        functions.push_back(std::move(function));
    }
    const auto library = serializeShaderLibrary(functions);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(library.data()), std::streamsize(library.size()));
    return out.good() ? 0 : 1;
}
