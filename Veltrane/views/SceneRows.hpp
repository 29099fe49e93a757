#pragma once
// The list models of the scene browser: the sidebar (bundle rows and scene rows), the scene grid of a
// browsed bundle and the Customize rows. Plain rows computed by SceneBrowserModel; a model replaces its
// rows only when they differ, and keeps its delegates when only values changed.

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace veltrane {

// One row of the sidebar.
struct SidebarRow {
    QString kind;       // "bundle" or "scene"
    QString title;      // a bundle's title or a scene's display name, shown verbatim
    QString sceneId;    // scene rows
    QString bundleId;   // bundle rows; empty for the free bundle
    bool divider = false;   // a divider stands above (catalog bundle rows)
    bool selected = false;
    bool busy = false;
    bool enabled = true;
    bool isNew = false;
    QString badge;      // "busy", "restart", "download", "check" or empty
    QString badgeLabel; // accessibility label of the badge, localised
    QString thumbnail;  // "thumbnail", "catalog" or "photo"
    bool redownload = false;        // the context menu offers "Redownload Scene"
    bool redownloadEnabled = false;
    friend bool operator==(const SidebarRow &, const SidebarRow &) = default;
};

// One tile of the scene grid.
struct GridTile {
    QString sceneId;
    QString title;
    bool enabled = true;
    QString image; // "catalog", "thumbnail" or "photo"
    friend bool operator==(const GridTile &, const GridTile &) = default;
};

// One Customize row.
struct CustomizeRow {
    QString controlId;
    QString title;     // localised
    QString glyph;     // from the fixed icon table
    double lower = 0;
    double upper = 1;
    double step = 1;
    double value = 0;  // snapped current value
    QString valueText;
    bool last = false; // no divider below
    friend bool operator==(const CustomizeRow &, const CustomizeRow &) = default;
};

// A list model over rows of type Row, exposing each named field as a role.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // The row's values as a map of role name to value (tests and QML).
    Q_INVOKABLE QVariantMap get(int row) const;

protected:
    virtual int count() const = 0;
    virtual QVariantMap values(int row) const = 0;
    virtual QList<QByteArray> names() const = 0;
    // Replaces the rows: a reset when the count changed, else dataChanged for the rows that differ.
    template <typename Row> void replace(std::vector<Row> &rows, std::vector<Row> next);
};

class SidebarListModel : public RowListModel {
    Q_OBJECT
public:
    using RowListModel::RowListModel;
    void setRows(std::vector<SidebarRow> rows);
    const std::vector<SidebarRow> &rows() const { return rows_; }

protected:
    int count() const override { return int(rows_.size()); }
    QVariantMap values(int row) const override;
    QList<QByteArray> names() const override;

private:
    std::vector<SidebarRow> rows_;
};

class SceneGridModel : public RowListModel {
    Q_OBJECT
public:
    using RowListModel::RowListModel;
    void setRows(std::vector<GridTile> rows);
    const std::vector<GridTile> &rows() const { return rows_; }

protected:
    int count() const override { return int(rows_.size()); }
    QVariantMap values(int row) const override;
    QList<QByteArray> names() const override;

private:
    std::vector<GridTile> rows_;
};

class CustomizeModel : public RowListModel {
    Q_OBJECT
public:
    using RowListModel::RowListModel;
    void setRows(std::vector<CustomizeRow> rows);
    const std::vector<CustomizeRow> &rows() const { return rows_; }

protected:
    int count() const override { return int(rows_.size()); }
    QVariantMap values(int row) const override;
    QList<QByteArray> names() const override;

private:
    std::vector<CustomizeRow> rows_;
};

} // namespace veltrane
