/*
 * Serves the browser's rows to QML as flat lists whose roles are numbered by their position in
 * names(). Each setRows hands a full new list to replace, which signals only what differs; a view
 * then reads fields through data, which looks up the role's name in the map that values builds. A
 * name and its key in values must therefore match exactly, or the field reads as an invalid
 * QVariant.
 */
#include "Veltrane/views/SceneRows.hpp"

namespace veltrane {

int RowListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

// In the grid model, Qt::UserRole + 2 gives field 2, "selectable". Built-in roles below
// Qt::UserRole give a negative field and so an invalid value.
QVariant RowListModel::data(const QModelIndex &index, int role) const {
    const int field = role - Qt::UserRole;
    const auto fields = names();
    if (!index.isValid() || index.row() >= count() || field < 0 || field >= fields.size())
        return {};
    return values(index.row()).value(QString::fromLatin1(fields[field]));
}

QHash<int, QByteArray> RowListModel::roleNames() const {
    QHash<int, QByteArray> roles;
    const auto fields = names();
    for (int i = 0; i < fields.size(); ++i)
        roles.insert(Qt::UserRole + i, fields[i]);
    return roles;
}

QVariantMap RowListModel::get(int row) const { return row >= 0 && row < count() ? values(row) : QVariantMap(); }

// A changed row count resets the whole model, while an equal count signals row by row, so views
// can keep their items. With five rows of which only the third differs, one dataChanged goes out
// for index 2; it names no roles, which tells views to take all of them as changed.
template <typename Row> void RowListModel::replace(std::vector<Row> &rows, std::vector<Row> next) {
    if (rows.size() != next.size()) {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == next[i])
            continue;
        rows[i] = std::move(next[i]);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

void SidebarListModel::setRows(std::vector<SidebarRow> rows) { replace(rows_, std::move(rows)); }

QList<QByteArray> SidebarListModel::names() const {
    return {"kind", "title", "sceneId", "bundleId", "divider", "selected", "busy", "selectable", "isNew",
            "badge", "badgeLabel", "thumbnail", "redownload", "redownloadEnabled"};
}

// The row is not checked here; data and get compare it with count() before they call.
QVariantMap SidebarListModel::values(int row) const {
    const SidebarRow &r = rows_[row];
    return {{"kind", r.kind}, {"title", r.title}, {"sceneId", r.sceneId}, {"bundleId", r.bundleId},
            {"divider", r.divider}, {"selected", r.selected}, {"busy", r.busy}, {"selectable", r.enabled},
            {"isNew", r.isNew}, {"badge", r.badge}, {"badgeLabel", r.badgeLabel}, {"thumbnail", r.thumbnail},
            {"redownload", r.redownload}, {"redownloadEnabled", r.redownloadEnabled}};
}

void SceneGridModel::setRows(std::vector<GridTile> rows) { replace(rows_, std::move(rows)); }

QList<QByteArray> SceneGridModel::names() const { return {"sceneId", "title", "selectable", "image"}; }

QVariantMap SceneGridModel::values(int row) const {
    const GridTile &r = rows_[row];
    return {{"sceneId", r.sceneId}, {"title", r.title}, {"selectable", r.enabled}, {"image", r.image}};
}

void CustomizeModel::setRows(std::vector<CustomizeRow> rows) { replace(rows_, std::move(rows)); }

QList<QByteArray> CustomizeModel::names() const {
    return {"controlId", "title", "glyph", "lower", "upper", "step", "value", "valueText", "last"};
}

QVariantMap CustomizeModel::values(int row) const {
    const CustomizeRow &r = rows_[row];
    return {{"controlId", r.controlId}, {"title", r.title}, {"glyph", r.glyph}, {"lower", r.lower},
            {"upper", r.upper}, {"step", r.step}, {"value", r.value}, {"valueText", r.valueText}, {"last", r.last}};
}

} // namespace veltrane
