#pragma once
// What the stand-in Finder knows about a desktop at one moment, and the sources it learns it from: a JSON
// file (tests, scripts/run) or the user's real desktop.

#include "platform/appleevents/Descriptor.hpp"

#include <optional>
#include <string>
#include <vector>

namespace veltrane::finderpeer {

using appleevents::Descriptor;
using appleevents::OSStatus;

// A scripted misbehaviour for the events that ask for `query` ("positions", "arrangement", "iconSize",
// "textSize", "labelPosition", "permission", or "any").
struct PeerFault {
    std::string query = "any";
    double delay = 0;                      // seconds before the answer
    std::optional<OSStatus> error;         // answer with this error number
    std::optional<Descriptor> answer;      // answer with this value instead
    bool noAnswer = false;                 // a reply with neither a value nor an error number
    bool drop = false;                     // close the connection instead of answering
    std::optional<std::size_t> itemCount; // the positions list repeated or cut to this many items
};

struct DesktopState {
    // One entry per desktop item, in order: a point, or a missing value ('type' 'msng').
    std::vector<Descriptor> positions;
    // Icon view settings; absent ones are answered with a missing value.
    std::optional<Descriptor> iconSize, textSize, labelPosition, arrangement;
    OSStatus consent = 0;                  // 0 granted, -1744 not asked yet, -1743 refused
    std::optional<OSStatus> promptAnswer;  // what the "user" answers when asked
    std::vector<PeerFault> faults;
    std::optional<OSStatus> failure;       // the source itself failed: every event gets this error
};

class DesktopSource {
public:
    virtual ~DesktopSource() = default;
    virtual DesktopState state() = 0;
    // The user answered the consent question: later states carry that answer.
    virtual void rememberConsent(OSStatus) {}
};

Descriptor missingValue();

} // namespace veltrane::finderpeer
