/*
 * Measures text through Pango without drawing it and returns whole pixels. Both functions parse
 * the font name on each call and share one Pango context, which is set to the caller's resolution
 * before measuring. That context has no lock, so calls must not overlap on different threads.
 */
#include "tools/finder-peer/TextMetrics.hpp"

#include <pango/pangocairo.h>

#include <memory>

namespace veltrane::finderpeer {
namespace {

// One context for the helper's life: its font map loads the machine's fonts once.
PangoContext *context(double dpi) {
    static PangoContext *shared = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // A fresh context reports a negative resolution, so the first call sets it; later calls set it
    // only when the dpi differs from the last one used.
    if (pango_cairo_context_get_resolution(shared) != dpi)
        pango_cairo_context_set_resolution(shared, dpi);
    return shared;
}

using FontDescription = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

FontDescription description(const std::string &font) {
    return {pango_font_description_from_string(font.c_str()), pango_font_description_free};
}

} // namespace

int fontLineHeight(const std::string &font, double dpi) {
    auto desc = description(font);
    PangoFontMetrics *metrics = pango_context_get_metrics(context(dpi), desc.get(), nullptr);
    // Ascent and descent are added before the division, so the fraction is dropped once: 15.5 and
    // 3.75 pixels give 19, not 18.
    const int height = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    return height;
}

LabelExtents labelExtents(const std::string &font, double dpi, const std::string &text, int width, int maxHeight) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(context(dpi)), g_object_unref);
    auto desc = description(font);
    pango_layout_set_font_description(layout.get(), desc.get());
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout.get(), maxHeight < 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    // Pango reads a positive height as a limit in its own units and a negative one as a count of
    // lines; with ellipsizing off, the -1 cuts nothing.
    pango_layout_set_height(layout.get(), maxHeight < 0 ? -1 : maxHeight * PANGO_SCALE);
    pango_layout_set_text(layout.get(), text.c_str(), int(text.size()));
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return {logical.width, logical.y + logical.height};
}

} // namespace veltrane::finderpeer
