#pragma once
// The user's "Send Crash Reports" switch: a stored user default that crash reporting reads and the settings
// window shows and writes.

#include "platform/bundle/UserDefaults.hpp"

#include <string_view>

namespace veltrane {

inline constexpr std::string_view crashReportsDefaultsKey = "Veltrane.SendCrashReports";

// A stored Boolean decides; anything else (absent, a text) means on. Any thread.
inline bool crashReportsEnabled(const UserDefaults &defaults) {
    return defaults.boolean(crashReportsDefaultsKey).value_or(true);
}

} // namespace veltrane
