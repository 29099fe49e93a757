#pragma once
// The errors of the media layer: FFmpeg's error codes as text, and the refusal of a movie that does not
// meet the checks of checkMovie.

#include <exception>
#include <string>

namespace veltrane {

// FFmpeg's text for an error code (AVERROR); never empty.
std::string mediaErrorText(int code);

// A file that opened but is not what it claims to be. Carries no further information.
class FileReadCorruptFile : public std::exception {
public:
    const char *what() const noexcept override {
        return "The file couldn’t be opened because it isn’t in the correct format.";
    }
};

} // namespace veltrane
