// libFuzzer target for the scene manifest: decoding and validation refuse with an exception, never crash.
#include "Veltrane/store/SceneManifest.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        veltrane::SceneManifest::decode(std::string_view(reinterpret_cast<const char *>(data), size)).validate();
    } catch (const std::exception &) {
    }
    return 0;
}
