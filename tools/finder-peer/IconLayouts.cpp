/*
 * Computes icon centres for two desktop programs. For PCManFM, the setting is parsed into a sort
 * order, the items are sorted by it, and pcmanfmCentres places them in two passes: stored items
 * first, then the rest in columns around them. The caller has to sort before placing, since the
 * flow follows the order of the vector. For xfdesktop, a grid is fitted to the work area once, and
 * centre then turns a row and column into pixels.
 */
#include "tools/finder-peer/IconLayouts.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace veltrane::finderpeer {

// --- PCManFM (its desktop window, pcmanfm/src/desktop.c, and libfm's folder model order) ---

PcmanfmSort PcmanfmSort::parse(const std::optional<std::vector<std::string>> &setting) {
    PcmanfmSort sort;
    if (!setting || setting->empty())
        return sort;
    // A "sort" list starts from plain ascending with folders first; the column comes first.
    sort.foldersFirst = true;
    // Only the first word can name the column, so "descending" in first place has no effect. An
    // unknown column leaves mtime, other unknown words are skipped, and of contradicting words the
    // last one counts.
    for (std::size_t i = 0; i < setting->size(); ++i) {
        const std::string &word = (*setting)[i];
        if (i == 0) {
            if (word == "name")
                sort.column = Column::name;
            else if (word == "size")
                sort.column = Column::size;
            else if (word == "ext")
                sort.column = Column::extension;
            else if (word == "mtime")
                sort.column = Column::mtime;
        } else if (word == "ascending") {
            sort.ascending = true;
        } else if (word == "descending") {
            sort.ascending = false;
        } else if (word == "case") {
            sort.caseSensitive = true;
        } else if (word == "mingle") {
            sort.foldersFirst = false;
        }
    }
    return sort;
}

namespace {

// Without case, the key orders digits by their value, so "file2" comes before "file10"; with case,
// plain bytes are compared and "file10" comes first.
std::string collationKey(const std::string &name, bool caseSensitive) {
    if (caseSensitive)
        return name;
    char *folded = g_utf8_casefold(name.c_str(), -1);
    char *key = g_utf8_collate_key_for_filename(folded, -1);
    std::string result(key);
    g_free(key);
    g_free(folded);
    return result;
}

// The result points into name and lives no longer than it does. "a.tar.gz" gives ".gz"; both
// "README" and ".bashrc" give null, which g_strcmp0 sorts before any extension.
const char *extension(const std::string &name) {
    const char *dot = std::strrchr(name.c_str(), '.');
    return dot == name.c_str() ? nullptr : dot;
}

// Equal values and the name column give 0, which hands the decision to the collation key in
// sortPcmanfmItems.
int compareByColumn(const PcmanfmItem &a, const PcmanfmItem &b, PcmanfmSort::Column column) {
    switch (column) {
    case PcmanfmSort::Column::mtime:
        return a.mtime < b.mtime ? -1 : a.mtime > b.mtime ? 1 : 0;
    case PcmanfmSort::Column::size:
        return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    case PcmanfmSort::Column::extension:
        return g_strcmp0(extension(a.displayName), extension(b.displayName));
    case PcmanfmSort::Column::name:
        return 0;
    }
    return 0;
}

} // namespace

// Collation keys are costly, so each is made once per item and carried along during the sort.
void sortPcmanfmItems(std::vector<PcmanfmItem> &items, const PcmanfmSort &sort) {
    std::vector<std::pair<std::string, PcmanfmItem>> keyed;
    for (auto &item : items)
        keyed.emplace_back(collationKey(item.displayName, sort.caseSensitive), std::move(item));
    auto compare = [&](const auto &a, const auto &b) {
        // The folder and first tests return before the direction is applied, so a descending sort
        // does not move these items to the end. With foldersFirst, a first item that is no folder
        // still comes after the folders.
        if (sort.foldersFirst && a.second.folder != b.second.folder)
            return a.second.folder;
        if (a.second.first != b.second.first)
            return a.second.first;
        int result = compareByColumn(a.second, b.second, sort.column);
        if (result == 0)
            result = a.first.compare(b.first);
        // Both directions compare strictly, as the sort requires; swapping in a negated "less"
        // would make equal items precede each other.
        return sort.ascending ? result < 0 : result > 0;
    };
    std::stable_sort(keyed.begin(), keyed.end(), compare);
    items.clear();
    for (auto &entry : keyed)
        items.push_back(std::move(entry.second));
}

namespace {

constexpr int spacing = 2, padding = 6, margin = 2;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    // Boxes that only touch do not intersect: x 0 with width 10 and x 10 are neighbours.
    bool intersects(const Box &other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
    Box unite(const Box &other) const {
        const int left = std::min(x, other.x), top = std::min(y, other.y);
        return {left, top, std::max(x + width, other.x + other.width) - left,
                std::max(y + height, other.y + other.height) - top};
    }
};

// One laid-out item, as PCManFM's calc_item_size makes it.
struct Placed {
    Box area, icon, text;
    int iconSize = 0;

    void shift(int dx, int dy) {
        for (Box *box : {&area, &icon, &text}) {
            box->x += dx;
            box->y += dy;
        }
    }
    Centre centre() const { return {icon.x + iconSize / 2.0, icon.y + iconSize / 2.0}; }
};

struct Cells {
    int width, height, iconSize;
    std::pair<int, int> label;   // width and bottom

    Placed place(int x, int y) const {
        Placed item;
        item.iconSize = iconSize;
        item.area.x = x;
        item.area.y = y;
        // Icon and label are centred in the cell. With a cell width of 116, icon size 48 and label
        // width 60, a cell at x 2 has its icon at 36 and its text at 28, 64 wide.
        item.icon = {x + (width - iconSize) / 2, y + padding, iconSize, iconSize + spacing};
        item.text = {x + (width - label.first - 4) / 2, y + padding + iconSize + spacing, label.first + 4,
                     label.second + 4};
        // Half of the cell plus half of the wider part reaches from the cell's left edge to the
        // right edge of that part: (116 + 64) / 2 = 90, and 2 + 90 = 28 + 64.
        item.area.width = (width + std::max(item.icon.width, item.text.width)) / 2;
        item.area.height = item.text.y + item.text.height - y;
        return item;
    }
};

// PCManFM's working area: the _NET_WORKAREA of the current desktop, with its own clipping arithmetic.
Rectangle pcmanfmWorkArea(const Rectangle &screen, const Rectangle &work) {
    // The result is relative to the screen's corner and starts at full screen size. On a 1920x1080
    // screen with a work area at y 30 and 1000 high, the height goes from 1080 to 1050 and then to
    // 30 + 1000 = 1030.
    Rectangle area{work.x - screen.x, work.y - screen.y, screen.width, screen.height};
    if (area.x > 0 && area.x < area.width)
        area.width -= area.x;
    if (area.y > 0 && area.y < area.height)
        area.height -= area.y;
    if (area.x + work.width < area.width)
        area.width = work.width + area.x;
    if (area.y + work.height < area.height)
        area.height = work.height + area.y;
    area.x = std::max(0, area.x);
    area.y = std::max(0, area.y);
    return area;
}

} // namespace

std::vector<Centre> pcmanfmCentres(const std::vector<PcmanfmItem> &items, const PcmanfmView &view) {
    const Rectangle work = pcmanfmWorkArea(view.screen.screen, view.screen.work);
    const int textHeight = view.fontHeight * 2 + 4, textWidth = 100 + 4;
    // With icon size 48 and font height 15 the text takes 34, so a cell is 48 + 2 + 34 + 12 = 96
    // high and 104 + 12 = 116 wide.
    const int cellHeight = view.iconSize + spacing + textHeight + padding * 2;
    const int cellWidth = std::max(textWidth, view.iconSize) + padding * 2;
    auto cells = [&](const PcmanfmItem &item) {
        return Cells{cellWidth, cellHeight, view.iconSize, view.label(item.displayName)};
    };

    // Runs parallel to items, so the centres come back in input order; an empty entry marks an
    // item the second pass still has to place.
    std::vector<std::optional<Placed>> placed(items.size());
    std::vector<Box> taken;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].stored)
            continue;
        // Pulled into the work area as PCManFM does when it loads the positions.
        int x = std::max(items[i].stored->first, margin + work.x);
        int y = std::max(items[i].stored->second, margin + work.y);
        Placed item = cells(items[i]).place(x, y);
        // out is how far the item passes the right edge. At x 750 with width 90 in a work area 800
        // wide from 0 it is 42, so the item moves to 708; the std::min keeps the shift from going
        // left of the margin.
        int out = item.area.x + item.area.width + margin - work.width - work.x;
        if (out > 0)
            item.shift(-std::min(out, item.area.x - margin), 0);
        out = item.area.y + item.area.height + margin - work.height - work.y;
        if (out > 0)
            item.shift(0, -std::min(out, item.area.y - margin));
        placed[i] = item;
        // Only the icon and its label block a place, not the whole cell.
        taken.push_back(item.icon.unite(item.text));
    }

    // Down each column from the top-left, a new column when an item would pass the bottom, skipping
    // places that overlap a stored item.
    const int bottom = work.height - margin;
    int x = margin, y = margin;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (placed[i])
            continue;
        const Cells itemCells = cells(items[i]);
        for (;;) {
            Placed item = itemCells.place(work.x + x, work.y + y);
            // The y > margin test lets an item taller than the column stay at its top; without it,
            // such an item would open new columns forever.
            if (item.area.y + item.area.height > bottom && y > margin) {
                x += cellWidth;
                y = margin;
                continue;
            }
            // Moves the cursor by whole cells until it is past the item, so a tall label uses up
            // more than one. This happens before the overlap test, so a retry starts at the next
            // place.
            while (work.y + y < item.area.y + item.area.height)
                y += cellHeight;
            const bool occupied = std::any_of(taken.begin(), taken.end(), [&](const Box &box) {
                return box.intersects(item.icon) || box.intersects(item.text);
            });
            placed[i] = item;
            // Far to the right the search gives up and keeps the last candidate although it
            // overlaps, which guarantees that the loop ends.
            if (!occupied || x > 64 * (work.width + cellWidth))
                break;
        }
    }
    std::vector<Centre> centres;
    for (const auto &item : placed)
        centres.push_back(item->centre());
    return centres;
}

// --- xfdesktop (its icon view, src/xfdesktop-icon-view.c) ---

namespace {
constexpr int xfMinimumMargin = 8, xfPadding = 6;
constexpr double xfTextWidthProportion = 1.9;

// Fewer than two cells have no gap to share out, and the early 1 avoids dividing by zero.
int evenSpacing(int rest, int count) { return count > 1 ? (rest - xfMinimumMargin * 2) / (count - 1) : 1; }
} // namespace

Rectangle xfdesktopIconArea(const Rectangle &work) {
    return {work.x + xfMinimumMargin, work.y + xfMinimumMargin, work.width - 2 * xfMinimumMargin,
            work.height - 2 * xfMinimumMargin};
}

// Example: icon size 48 in a 1920x1050 work area gives cells of 1.9 * 48 + 12 = 103.2 and an icon
// area of 1904x1034, which holds 18 columns and 9 rows. The 46 pixels left across become gaps of
// 30 / 17 = 1 and a margin of (46 - 17) / 2 = 14.
XfdesktopGrid::XfdesktopGrid(const Rectangle &work, int iconSize)
    : cell_(xfTextWidthProportion * iconSize + xfPadding * 2), iconSize_(iconSize) {
    const Rectangle area = xfdesktopIconArea(work);
    originX_ = area.x;
    originY_ = area.y;
    // As many cells as fit inside the margins; what is left is spread between them.
    rows_ = std::max(int((area.height - xfMinimumMargin * 2) / cell_), 0);
    // Clamped so that an area smaller than its margins gives an empty grid instead of a negative
    // count.
    columns_ = std::max(int((area.width - xfMinimumMargin * 2) / cell_), 0);
    const int restX = int(area.width - columns_ * cell_), restY = int(area.height - rows_ * cell_);
    spacingX_ = evenSpacing(restX, columns_);
    spacingY_ = evenSpacing(restY, rows_);
    marginX_ = (restX - (columns_ - 1) * spacingX_) / 2;
    marginY_ = (restY - (rows_ - 1) * spacingY_) / 2;
}

// Row and column count from 0 and are not checked against rows() and columns(). Fractions are cut
// off at each conversion to int: with the grid above and a work area starting at x 0, column 0 has
// its cell at 8 + 14 = 22, its icon at 22 + 6 + 21.6, cut to 49, and its centre at 73.
Centre XfdesktopGrid::centre(int row, int column) const {
    const int cellX = int(originX_ + marginX_ + column * cell_ + column * spacingX_);
    const int cellY = int(originY_ + marginY_ + row * cell_ + row * spacingY_);
    const int iconX = int(cellX + xfPadding + ((cell_ - xfPadding * 2) - iconSize_) / 2);
    const int iconY = cellY + xfPadding;
    return {iconX + iconSize_ / 2, iconY + iconSize_ / 2};
}

} // namespace veltrane::finderpeer
