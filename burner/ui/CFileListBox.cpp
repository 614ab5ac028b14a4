/*
 * Shows the burn items in a Qt list view. A model keeps SFileLine entries sorted by their text
 * bytes, a delegate draws each row as its item's file icon and elided text, and the box ties the
 * two together and offers a row-based API. The model hands the line's item to the delegate through
 * kItemRole as a bare pointer, while the line's shared_ptr keeps the item alive. Adding one line
 * inserts a single row; adding several resets the model, and the box sends SelectionChanged on
 * both a selection change and a model reset.
 */
#include "burner/ui/CFileListBox.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

// Compares std::string bytes, which gives the byte order the model keeps.
bool TextLess(const SFileLine& a, const SFileLine& b)
{
    return a.text < b.text;
}

} // namespace

int CFileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no rows under it.
    return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(lines.size())) {
        return QVariant();
    }
    const SFileLine& line = lines[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // The tooltip gets the whole text, because the delegate may cut off the displayed one.
        return QFile::decodeName(QByteArray::fromStdString(line.text));
    }
    if (role == kItemRole) {
        // A bare pointer, not a shared_ptr; it stays valid only while the line still holds its
        // item.
        return QVariant::fromValue(static_cast<const void*>(line.item.get()));
    }
    return QVariant();
}

void CFileListModel::Add(std::vector<SFileLine> added)
{
    if (added.empty()) {
        return;
    }
    if (added.size() == 1) {
        // upper_bound places a new line after those with equal text: with "a", "b", "b", "c", a
        // new "b" goes in at row 3.
        const auto place = std::upper_bound(lines.begin(), lines.end(), added[0], TextLess);
        const int row = static_cast<int>(place - lines.begin());
        beginInsertRows(QModelIndex(), row, row);
        lines.insert(place, std::move(added[0]));
        endInsertRows();
        return;
    }
    // Many lines land in many places, so one reset replaces per-row signals; the stable sort and
    // inplace_merge keep the old lines ahead of new ones with the same text.
    beginResetModel();
    const size_t old = lines.size();
    std::stable_sort(added.begin(), added.end(), TextLess);
    std::move(added.begin(), added.end(), std::back_inserter(lines));
    std::inplace_merge(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(old), lines.end(),
                       TextLess);
    endResetModel();
}

void CFileListModel::Remove(size_t row)
{
    // `row` must be below Count(); it is not checked here.
    beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(row));
    endRemoveRows();
}

void CFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    const auto* item =
        static_cast<const CBaseObject*>(index.data(CFileListModel::kItemRole).value<const void*>());
    // A line without an item is not drawn at all, not even its background.
    if (!item) {
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor background = palette.color(selected ? QPalette::Highlight : QPalette::Base);
    const QColor foreground = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    painter->save();
    painter->fillRect(option.rect, background);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the QStyleOption base of `option` into the focus options.
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor = background;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style) {
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }
    // Asked afresh at every paint: the file may have changed kind since the line was added.
    const QIcon icon =
        icons.icon(QFileInfo(QFile::decodeName(QByteArray::fromStdString(item->GetPath()))));
    const QRect iconRect(option.rect.left() + kIconMargin, option.rect.top() + kIconMargin,
                         kIconSize, kIconSize);
    if (!icon.isNull()) {
        icon.paint(painter, iconRect);
    }

    QRect textRect = option.rect;
    // The text starts kLineHeight (24) pixels in, past the 4-pixel margin and the 16-pixel icon.
    textRect.setLeft(textRect.left() + kLineHeight);
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, textRect.width());
    painter->setPen(foreground);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize CFileListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    // Every row is kLineHeight high, which fits setUniformItemSizes in the box.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kLineHeight);
}

// The model and the delegate are both children of the box, so Qt deletes them with it.
CFileListBox::CFileListBox(QWidget* parent) : QListView(parent), lineModel(new CFileListModel(this))
{
    setModel(lineModel);
    setItemDelegate(new CFileListDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextElideMode(Qt::ElideRight);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CFileListBox::SelectionChanged);
    // A reset from a multi-line Add also sends SelectionChanged, so listeners hear about it as
    // well.
    connect(lineModel, &QAbstractItemModel::modelReset, this, &CFileListBox::SelectionChanged);
}

void CFileListBox::AddLines(std::vector<SFileLine> added)
{
    lineModel->Add(std::move(added));
}

std::optional<size_t> CFileListBox::SelectedRow() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    // With single selection there is at most one selected row.
    return static_cast<size_t>(rows.first().row());
}

void CFileListBox::SelectRow(size_t row)
{
    const QModelIndex index = lineModel->index(static_cast<int>(row));
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

std::shared_ptr<CBaseObject> CFileListBox::RemoveLine(size_t row)
{
    // The shared_ptr is copied before the line is erased, so the item outlives its line.
    std::shared_ptr<CBaseObject> item = lineModel->Line(row).item;
    lineModel->Remove(row);
    return item;
}

std::vector<std::shared_ptr<CBaseObject>> CFileListBox::Items() const
{
    std::vector<std::shared_ptr<CBaseObject>> items;
    items.reserve(lineModel->Count());
    for (size_t row = 0; row < lineModel->Count(); ++row) {
        items.push_back(lineModel->Line(row).item);
    }
    return items;
}
