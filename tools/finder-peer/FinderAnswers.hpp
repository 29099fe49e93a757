#pragma once
// How the stand-in Finder answers one event: it resolves the object specifier of a get-data event against
// the desktop (desktop, every item, desktop positions, container window, icon view options and their
// arrangement, icon size, text size and label position), answers the permission question from the
// desktop's consent, and applies the scripted faults. Unknown properties answer -1728 (no such object),
// unknown events -1708 (not handled).

#include "platform/appleevents/AppleEvent.hpp"
#include "tools/finder-peer/DesktopSource.hpp"

namespace veltrane::finderpeer {

struct PeerAnswer {
    appleevents::AppleEvent reply;
    double delay = 0;    // seconds to wait before sending the reply
    bool drop = false;   // close the connection instead of replying
};

PeerAnswer answerEvent(const appleevents::AppleEvent &event, DesktopSource &source);

} // namespace veltrane::finderpeer
