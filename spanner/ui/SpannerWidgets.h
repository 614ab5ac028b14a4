#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QListView>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The paths of a text/uri-list drop: local files as their exact bytes, in the drop's order, and
// the items that are not local files, as given.
struct DroppedUris
{
    std::vector<std::string> paths;
    std::vector<std::string> refused;
};
DroppedUris ParseUriList(const QByteArray& uriList, const QString& hostName);

// The lines of one of the window's lists, kept as UTF-8 so a list of a million files costs no
// more than their text.
class CLinesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(const std::string& line);
    void Remove(size_t index);
    void SetLines(std::vector<std::string> newLines);
    void SetLine(size_t index, std::string line);
    size_t Count() const { return lines.size(); }
    const std::string& Line(size_t index) const { return lines[index]; }

private:
    std::vector<std::string> lines;
};

// A list of lines, one selectable at a time, unsorted, that may take dropped files.
class CLineList : public QListView
{
public:
    explicit CLineList(QWidget* parent = nullptr);

    CLinesModel& Lines() { return *linesModel; }
    std::optional<size_t> SelectedRow() const;
    void SelectRow(size_t row);
    void ClearSelection();
    void RemoveLine(size_t row);
    // Drops of files are taken only when a handler is set; it gets the paths in drop order.
    void SetDropHandler(std::function<void(const DroppedUris&)> handler);

protected:
    // Like a list box, a click never leaves the list without its line: a click beside the
    // lines or with Ctrl on the selected one changes nothing.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool Accepts(const QMimeData* mime) const;

    CLinesModel* linesModel;
    std::function<void(const DroppedUris&)> dropHandler;
};

// Where the size column of a file-list line begins (its last tab, followed by a size such as
// "  12 K"), or -1 for a line that has none: a disk's source paths, whose names may hold tabs.
qsizetype SizeColumnTab(const QString& line);

// Draws "path\tsize" lines with the size right-aligned in a column of its own.
class CFileLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// A push button whose text wraps onto as many lines as its fixed width needs.
class CWrapButton : public QPushButton
{
public:
    CWrapButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The sunken one-line status text; a text too long for it is shortened in the middle and shown
// whole as its tool tip.
class CStatusLine : public QFrame
{
public:
    explicit CStatusLine(QWidget* parent = nullptr);
    void SetText(const QString& value);
    const QString& Text() const { return text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text;
};
