/*
 * Maps the two export formats to their text and back, with rawValue() also supplying the extension
 * for suggested names; the match is case-sensitive, so "PNG" gives none.
 */
#include "Veltrane/export/ExportFormat.hpp"

namespace veltrane {

std::string rawValue(ExportFormat format) { return format == ExportFormat::png ? "png" : "mp4"; }

std::optional<ExportFormat> exportFormat(std::string_view raw) {
    if (raw == "png")
        return ExportFormat::png;
    if (raw == "mp4")
        return ExportFormat::mp4;
    return std::nullopt;
}

std::string suggestedSaveName(ExportFormat format) { return "Veltrane." + rawValue(format); }

} // namespace veltrane
