#pragma once
// Text measured the way GTK programs measure their icon labels: Pango with the fonts of this machine at the
// program's dots per inch, so that a layout that depends on label sizes comes out as the program's own.

#include <string>

namespace veltrane::finderpeer {

// The height of one line of `font` (a Pango description such as "Sans 12"): ascent plus descent, in pixels.
int fontLineHeight(const std::string &font, double dpi);

struct LabelExtents {
    int width = 0;
    int bottom = 0;   // the logical rectangle's y plus its height
};

// `text` laid out centred in lines of at most `width` pixels, broken between words or else between
// characters, cut with an ellipsis after `maxHeight` pixels (-1: never cut).
LabelExtents labelExtents(const std::string &font, double dpi, const std::string &text, int width, int maxHeight);

} // namespace veltrane::finderpeer
