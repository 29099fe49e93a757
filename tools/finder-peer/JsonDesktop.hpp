#pragma once
// A desktop described by a JSON file, read again for every question so that a test can change it between
// two events (write it atomically). Its form:
//
//   {"consent": "granted" | "needsConsent" | "denied" | <status number>,
//    "promptAnswer": the same choices, given when the user is asked,
//    "items": [<value>, ...], "iconSize": <value>, "textSize": <value>,
//    "labelPosition": "lrgt" | "lbot" | <value>, "arrangement": "narr" | "snam" | <value>,
//    "faults": [{"query": "positions", "delay": 1.0, "error": -1743, "answer": <value>,
//                "noAnswer": true, "drop": true, "itemCount": 1025}, ...]}
//
// A <value> is a descriptor: null is a missing value, [x, y] a list (of 32-bit integers for whole numbers),
// a number a 'long' or 'doub', a string 'utf8' text, and a one-key object names the type:
// {"QDpt": [v, h]}, {"long": n}, {"doub": x}, {"enum": "narr"}, {"type": "msng"}, {"list": [...]},
// {"utf8": "..."}, {"raw": {"type": "abcd", "hex": "0102"}}. The settings take a plain string as an
// enumeration code.

#include "tools/finder-peer/DesktopSource.hpp"

#include <filesystem>

namespace veltrane::finderpeer {

class JsonDesktop : public DesktopSource {
public:
    explicit JsonDesktop(std::filesystem::path file) : file_(std::move(file)) {}
    DesktopState state() override;
    void rememberConsent(OSStatus answer) override { consentOverride_ = answer; }

private:
    std::filesystem::path file_;
    std::optional<OSStatus> consentOverride_;   // the answer the "user" gave when asked
};

// Parses one descriptor in the notation above; throws std::runtime_error on anything else.
Descriptor descriptorFromJson(const std::string &json);

} // namespace veltrane::finderpeer
