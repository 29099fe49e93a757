#pragma once
// Where the icon programs that lay icons out themselves put them: PCManFM's flow of unmoved items around
// the moved ones, and xfdesktop's grid. Each follows the program's own layout code; results are the
// centres of the icon images in screen pixels.

#include "tools/finder-peer/ScreenArea.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::finderpeer {

struct Centre {
    double x = 0, y = 0;
    bool operator==(const Centre &) const = default;
};

// --- PCManFM ---

struct PcmanfmItem {
    std::string name;          // the file name: the group of its stored position
    std::string displayName;   // what its label shows (a launcher's Name)
    std::int64_t mtime = 0;    // of the file itself, a link not followed
    std::int64_t size = 0;
    bool folder = false;       // a link to a folder counts as a folder
    bool first = false;        // put before every other item (the Trash, the Documents folder)
    std::optional<std::pair<int, int>> stored;   // the top-left corner of its cell, when the user moved it
};

// The order of the desktop's "sort=" setting: a column, then "ascending"/"descending", "case", "mingle".
struct PcmanfmSort {
    enum class Column { name, mtime, size, extension } column = Column::mtime;
    bool ascending = true;
    bool caseSensitive = false;
    bool foldersFirst = false;
    // Parsed as PCManFM parses its list; absent: its default (by time, oldest first, folders mingled).
    static PcmanfmSort parse(const std::optional<std::vector<std::string>> &setting);
};

void sortPcmanfmItems(std::vector<PcmanfmItem> &items, const PcmanfmSort &sort);

struct PcmanfmView {
    int iconSize = 48;
    int fontHeight = 0;        // one line of the desktop font
    ScreenArea screen;         // the screen and its work area, in pixels
    // A label's width and bottom for a display name (before PCManFM's 4-pixel border), two lines at most.
    std::function<std::pair<int, int>(const std::string &)> label;
};

// The icon centres of `items` (in the desktop's sort order): stored items where they were put (pulled into
// the work area), the others down the columns from the top-left, around the stored ones.
std::vector<Centre> pcmanfmCentres(const std::vector<PcmanfmItem> &items, const PcmanfmView &view);

// --- xfdesktop ---

// The grid xfdesktop fits into the work area for `iconSize` icons; the centre of the icon in a cell.
class XfdesktopGrid {
public:
    XfdesktopGrid(const Rectangle &work, int iconSize);
    Centre centre(int row, int column) const;
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    double cell_, iconSize_;
    int originX_, originY_, rows_, columns_, spacingX_, spacingY_, marginX_, marginY_;
};

// The size in xfdesktop's position file name ("icons.screen0-<width>x<height>.rc") for this work area.
Rectangle xfdesktopIconArea(const Rectangle &work);

} // namespace veltrane::finderpeer
