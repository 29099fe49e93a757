// libFuzzer target for the signature-file parser: any input is either refused with SignatureFormatError
// or read into a signature that writes back to exactly the same bytes.
#include "platform/codesign/CodeSignature.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    try {
        const auto signature = veltrane::CodeSignature::parse(bytes);
        if (signature.encode() != bytes)
            std::abort();
    } catch (const veltrane::SignatureFormatError &) {
    }
    return 0;
}
