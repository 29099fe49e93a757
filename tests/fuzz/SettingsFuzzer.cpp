// libFuzzer target for the settings file: any input is refused with an exception or read into preferences
// that write and read back to the same text.
#include "Veltrane/model/Preferences.hpp"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const auto preferences = veltrane::Preferences::decode(std::string_view(reinterpret_cast<const char *>(data), size));
        const std::string text = preferences.encode();
        if (veltrane::Preferences::decode(text).encode() != text)
            std::abort();
    } catch (const std::exception &) {
    }
    return 0;
}
