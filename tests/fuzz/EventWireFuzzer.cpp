// libFuzzer target for the wire form of events and descriptors, as a peer on the events socket sends it:
// anything decoded encodes back to the same bytes' meaning.
#include "platform/appleevents/AppleEvent.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    namespace ae = veltrane::appleevents;
    if (auto descriptor = ae::decodeDescriptor(data, size)) {
        const auto bytes = ae::encodeDescriptor(*descriptor);
        if (ae::decodeDescriptor(bytes.data(), bytes.size()) != descriptor)
            std::abort();
    }
    if (auto event = ae::decodeEvent(data, size)) {
        const auto bytes = ae::encodeEvent(*event);
        if (ae::decodeEvent(bytes.data(), bytes.size()) != event)
            std::abort();
    }
    return 0;
}
