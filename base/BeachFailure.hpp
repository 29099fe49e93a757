#pragma once
// The one user-facing error of the whole system: a finished sentence, shown unchanged. Scene plug-ins
// hand their sentences to the host as strings; the host turns them back into a BeachFailure.

#include <exception>
#include <string>

namespace veltrane {

class BeachFailure : public std::exception {
public:
    explicit BeachFailure(std::string description) : description_(std::move(description)) {}

    const std::string &description() const noexcept { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const BeachFailure &a, const BeachFailure &b) { return a.description_ == b.description_; }

private:
    std::string description_;
};

} // namespace veltrane
