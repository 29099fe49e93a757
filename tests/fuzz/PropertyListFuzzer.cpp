// libFuzzer target for property lists (XML and binary): the checks before libplist must keep every input
// inside bounds; anything is refused with PropertyListError or read.
#include "platform/bundle/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const auto list = veltrane::PropertyList::fromBytes(std::string_view(reinterpret_cast<const char *>(data), size));
        (void)list.string("CFBundleIdentifier");
    } catch (const veltrane::PropertyListError &) {
    }
    return 0;
}
