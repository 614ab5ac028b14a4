#pragma once

#include "burner/job/BurnItems.h"

#include <QAbstractListModel>
#include <QFileIconProvider>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One line of the file list: the item's name when it was added, and the item, which the line
// keeps alive (a running burn holds its own reference).
struct SFileLine
{
    std::string text;
    std::shared_ptr<CBaseObject> item;
};

// The file list's lines, kept sorted by their texts' bytes.
class CFileListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The line's item, for the delegate.
    static constexpr int kItemRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Puts each line in its sorted place; a line of the same text goes after those already
    // there. Many lines at once cost one sort, not one move per line.
    void Add(std::vector<SFileLine> added);
    void Remove(size_t row);
    size_t Count() const { return lines.size(); }
    const SFileLine& Line(size_t row) const { return lines[row]; }

private:
    std::vector<SFileLine> lines;
};

// Draws a line as the shell icon of its item's file or folder and the line's text, elided at
// the end, on 24-pixel lines; a line without an item is not drawn at all.
class CFileListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kLineHeight = 24;
    static constexpr int kIconMargin = 4;
    static constexpr int kIconSize = 16;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QFileIconProvider icons;
};

// The list of items to burn: sorted, one line selectable at a time.
class CFileListBox : public QListView
{
    Q_OBJECT

public:
    explicit CFileListBox(QWidget* parent = nullptr);

    CFileListModel& Lines() { return *lineModel; }
    const CFileListModel& Lines() const { return *lineModel; }
    void AddLines(std::vector<SFileLine> added);
    std::optional<size_t> SelectedRow() const;
    void SelectRow(size_t row);
    // Removes the line and hands back its item.
    std::shared_ptr<CBaseObject> RemoveLine(size_t row);
    // The items in the list's order.
    std::vector<std::shared_ptr<CBaseObject>> Items() const;

signals:
    void SelectionChanged();

private:
    CFileListModel* lineModel;
};
