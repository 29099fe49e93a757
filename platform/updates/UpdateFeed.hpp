#pragma once
// The update feed: JSON read with strict accessors.
//
//   {"items": [{"version": "1.3.0", "displayVersion": "1.3", "description": "…", "descriptionFormat": "html",
//               "archive": {"url": "https://…", "length": 1234, "signature": "<base64 of 64 bytes>"}}]}
//
// "version" is dotted decimal; "description", "descriptionFormat" and "archive" are optional; an item
// without "archive" is information-only. One bad item refuses the whole feed.

#include "platform/updates/UpdateItem.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace veltrane::updates {

// Largest archive an item may name, in bytes (the archive unpacker's limit).
inline constexpr std::uint64_t maximumArchiveLength = 268'435'456;

// Throws json::JsonError naming the key that breaks the form.
std::vector<UpdateItem> parseUpdateFeed(std::string_view bytes);

// The numbers of a dotted decimal version ("1.10.2"); absent for anything else.
std::optional<std::vector<unsigned long long>> parseVersion(const QString &version);
// <0, 0, >0 as `a` is older than, the same as or newer than `b`; missing trailing numbers count as 0.
int compareVersions(const std::vector<unsigned long long> &a, const std::vector<unsigned long long> &b);

// The newest item above `runningVersion`; nothing when none is, or the running version is not dotted
// decimal (nothing can be judged newer then).
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem> &items, const QString &runningVersion);

} // namespace veltrane::updates
