#pragma once
// The URL-loading failures the catalog and the archive download report. The first four are the ones the
// store protocol names; the last three cover every transport failure. Cancellation is not one of them:
// a cancelled transfer throws async::Cancelled.

#include <exception>
#include <string>

namespace veltrane {

class UrlError : public std::exception {
public:
    enum class Code {
        badServerResponse,        // an answer the protocol does not allow (status, address, media type)
        dataLengthExceedsMaximum, // a body over its limit, or an empty one where bytes are required
        cannotDecodeContentData,  // bytes that arrived but do not pass their checks
        fileDoesNotExist,         // nothing to be had at that address
        timedOut,                 // no byte moved for the request's idle time-out
        secureConnectionFailed,   // TLS handshake or certificate refused
        networkConnectionLost,    // every other transport failure, a truncated body included
    };

    explicit UrlError(Code code);
    Code code() const noexcept { return code_; }
    const char *what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const UrlError &a, const UrlError &b) { return a.code_ == b.code_; }

private:
    Code code_;
    std::string text_;
};

// The code's name as written above ("badServerResponse").
const char *toString(UrlError::Code code);

} // namespace veltrane
