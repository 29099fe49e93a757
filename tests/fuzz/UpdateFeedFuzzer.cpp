// libFuzzer target for the update feed: reading refuses with an exception, never crashes, and what it
// accepts can be compared with the running version.
#include "platform/updates/UpdateFeed.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const auto items = veltrane::updates::parseUpdateFeed(std::string_view(reinterpret_cast<const char *>(data), size));
        veltrane::updates::newestUpdate(items, QStringLiteral("1.2.3"));
    } catch (const std::exception &) {
    }
    return 0;
}
