/*
 * Turns a failure code into its printable name and builds the exception's message once, at
 * construction, so that what() can hand out a pointer into stored text.
 */
#include "platform/network/UrlError.hpp"

namespace veltrane {

const char *toString(UrlError::Code code) {
    switch (code) {
    case UrlError::Code::badServerResponse: return "badServerResponse";
    case UrlError::Code::dataLengthExceedsMaximum: return "dataLengthExceedsMaximum";
    case UrlError::Code::cannotDecodeContentData: return "cannotDecodeContentData";
    case UrlError::Code::fileDoesNotExist: return "fileDoesNotExist";
    case UrlError::Code::timedOut: return "timedOut";
    case UrlError::Code::secureConnectionFailed: return "secureConnectionFailed";
    case UrlError::Code::networkConnectionLost: return "networkConnectionLost";
    }
    // Reached only by a value outside the enumerators, since each named case returns.
    return "unknown";
}

UrlError::UrlError(Code code) : code_(code), text_(std::string("URL error ") + toString(code)) {}

} // namespace veltrane
