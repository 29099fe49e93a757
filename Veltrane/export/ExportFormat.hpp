#pragma once
// The kind of an export: a PNG still or an MP4 movie. The raw value is also the staged file's extension.

#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

enum class ExportFormat { png, mp4 };

// "png" or "mp4".
std::string rawValue(ExportFormat format);
// The format of a raw value; any other text gives none.
std::optional<ExportFormat> exportFormat(std::string_view raw);
// "Veltrane.png" or "Veltrane.mp4": the name a save panel suggests.
std::string suggestedSaveName(ExportFormat format);

} // namespace veltrane
