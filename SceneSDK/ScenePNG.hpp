#pragma once
// PNG pictures from the bytes a scene's resources hand it (never from a path).

#include <cairo.h>

#include <string_view>

namespace veltrane {

// The decoded picture as a Cairo image surface that the caller destroys; a surface in an error state
// (cairo_surface_status) when the bytes are not a whole PNG.
cairo_surface_t *decodePNG(std::string_view bytes);

} // namespace veltrane
