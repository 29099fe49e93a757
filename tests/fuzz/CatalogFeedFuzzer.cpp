// libFuzzer target for the catalog feed as the store serves it: decoding refuses with an exception, never
// crashes.
#include "Veltrane/catalog/CatalogFeed.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        veltrane::decodeFeed(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const std::exception &) {
    }
    return 0;
}
