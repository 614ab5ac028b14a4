/*
 * Provides the window's list, button and status widgets and the parsing of files dropped on the
 * lists. A CLineList shows a CLinesModel of UTF-8 lines. Once a drop handler is set, it turns a
 * text/uri-list drop into local paths through ParseUriList and passes the result to that handler.
 * CFileLineDelegate splits file-list lines at the tab SizeColumnTab finds and draws the size in a
 * column of its own. CWrapButton and CStatusLine measure and paint their own text.
 */
#include "spanner/ui/SpannerWidgets.h"

#include "platform/common/TextFormat.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSysInfo>

namespace {

const QString kUriListType = QStringLiteral("text/uri-list");

// Percent-decoding to bytes: a name that is not UTF-8 keeps its exact bytes.
std::string PercentDecoded(const QByteArray& text)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it; otherwise it stays a literal byte.
        // For example, "%41" becomes "A", while "a%2" stays "a%2".
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            bytes +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

} // namespace

// Reads each line as one URI and refuses any that is not a file URI. With a host part, only an
// empty host, localhost or this machine's name passes. The query or fragment is cut off, the rest
// is percent-decoded to bytes, and the result must be an absolute path with no NUL. Each refused
// item is recorded fully decoded.
DroppedUris ParseUriList(const QByteArray& uriList, const QString& hostName)
{
    DroppedUris dropped;
    for (QByteArray line : uriList.split('\n')) {
        // Trimming also removes the '\r' of the CRLF line ends text/uri-list uses.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QByteArray lower = line.toLower();
        if (!lower.startsWith("file:")) {
            dropped.refused.push_back(PercentDecoded(line));
            continue;
        }
        // The scheme test ran on the lowercased copy, so "FILE:" passes too; five bytes drop the
        // scheme from the original.
        QByteArray rest = line.mid(5);
        if (rest.startsWith("//")) {
            // file://HOST/path: only this machine's files can be packed.
            const qsizetype slash = rest.indexOf('/', 2);
            const QByteArray host = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
            const QString hostText = QString::fromUtf8(PercentDecoded(host));
            // A URI with a host part but no path after it is refused as well.
            if (slash < 0 ||
                !(hostText.isEmpty() ||
                  hostText.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
                  hostText.compare(hostName, Qt::CaseInsensitive) == 0)) {
                dropped.refused.push_back(PercentDecoded(line));
                continue;
            }
            rest = rest.mid(slash);
        }
        // A query or fragment never belongs to a local file's name ('#' and '?' are escaped).
        const qsizetype end = rest.indexOf('?') >= 0 ? rest.indexOf('?') : rest.indexOf('#');
        if (end >= 0) {
            rest.truncate(end);
        }
        std::string path = PercentDecoded(rest);
        // An escaped NUL would end the name early, and the scan would take another path.
        if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
            dropped.refused.push_back(PercentDecoded(line));
            continue;
        }
        dropped.paths.push_back(std::move(path));
    }
    return dropped;
}

int CLinesModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(lines.size());
}

QVariant CLinesModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range rows yield an empty QVariant instead of reading past the vector.
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= lines.size()) {
        return {};
    }
    // The tool tip carries the whole line, since the view elides long lines in the middle.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return QString::fromStdString(lines[static_cast<size_t>(index.row())]);
    }
    return {};
}

// Wrapping the push_back in begin and end insert calls lets attached views add the single row
// without a full reset.
void CLinesModel::Append(const std::string& line)
{
    const int row = static_cast<int>(lines.size());
    beginInsertRows(QModelIndex(), row, row);
    lines.push_back(line);
    endInsertRows();
}

// An index past the end is ignored, and no signal is sent.
void CLinesModel::Remove(size_t index)
{
    if (index >= lines.size()) {
        return;
    }
    beginRemoveRows(QModelIndex(), static_cast<int>(index), static_cast<int>(index));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    endRemoveRows();
}

// Replacing the whole list is signalled as a reset, so attached views rebuild from the new lines.
void CLinesModel::SetLines(std::vector<std::string> newLines)
{
    beginResetModel();
    lines = std::move(newLines);
    endResetModel();
}

// Only the one changed cell is signalled; an out-of-range index changes nothing and signals
// nothing.
void CLinesModel::SetLine(size_t index, std::string line)
{
    if (index >= lines.size()) {
        return;
    }
    lines[index] = std::move(line);
    const QModelIndex changed = createIndex(static_cast<int>(index), 0);
    emit dataChanged(changed, changed);
}

// The model is parented to the list. Uniform item sizes let the view skip measuring every row of a
// long list. The scroll bar is always shown, which BuildDiskGroup counts into the disk list's
// width. Middle elision keeps both ends of a long path in view.
CLineList::CLineList(QWidget* parent) : QListView(parent), linesModel(new CLinesModel(this))
{
    setModel(linesModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextElideMode(Qt::ElideMiddle);
}

std::optional<size_t> CLineList::SelectedRow() const
{
    // Under SingleSelection at most one row is selected, so the first one is the answer.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return static_cast<size_t>(rows.first().row());
}

void CLineList::SelectRow(size_t row)
{
    setCurrentIndex(linesModel->index(static_cast<int>(row)));
}

void CLineList::ClearSelection()
{
    selectionModel()->clear();
}

void CLineList::RemoveLine(size_t row)
{
    // The view would select a neighbour of a selected line that goes; a list box selects none.
    const bool wasSelected = SelectedRow() == row;
    linesModel->Remove(row);
    if (wasSelected) {
        ClearSelection();
    }
}

QItemSelectionModel::SelectionFlags CLineList::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const
{
    // Plain clicks and key moves carry Clear and Select rather than Deselect, so they pass
    // unchanged. Only clicks off the lines and Deselect commands are turned into NoUpdate.
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (!index.isValid() || flags.testFlag(QItemSelectionModel::Deselect)) {
        return QItemSelectionModel::NoUpdate;
    }
    return flags;
}

void CLineList::SetDropHandler(std::function<void(const DroppedUris&)> handler)
{
    dropHandler = std::move(handler);
    setAcceptDrops(true);
    // Drag events reach a scroll area through its viewport, so both must accept drops. The
    // indicator is off because a drop is not inserted at a position.
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

bool CLineList::Accepts(const QMimeData* mime) const
{
    return dropHandler && mime != nullptr && mime->hasFormat(kUriListType);
}

void CLineList::dragEnterEvent(QDragEnterEvent* event)
{
    if (Accepts(event->mimeData())) {
        // Enter and move are both accepted on the MIME type alone, without the item view's own
        // position checks. The copy action leaves the dragged files where they are.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CLineList::dragMoveEvent(QDragMoveEvent* event)
{
    if (Accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CLineList::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void CLineList::dropEvent(QDropEvent* event)
{
    if (!Accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The machine's host name lets file URIs that name this machine count as local.
    dropHandler(ParseUriList(event->mimeData()->data(kUriListType), QSysInfo::machineHostName()));
}

qsizetype SizeColumnTab(const QString& line)
{
    // The size must be whole digits with at most one decimal, then a space and K or M. For
    // example, "a\tb\t  12 K" returns 3, the last tab, while "a\t1.25 M" and "a\t12 KB" return -1.
    static const QRegularExpression kSize(QStringLiteral("^ *[0-9]+(\\.[0-9])? [KM]$"));
    const qsizetype tab = line.lastIndexOf(QLatin1Char('\t'));
    return tab >= 0 && kSize.match(QStringView(line).mid(tab + 1)).hasMatch() ? tab : -1;
}

// A line without a size column is painted the ordinary way. Otherwise the style draws the row's
// background and selection with the text cleared. This code then draws the path, elided in the
// middle, on the left, and the size right-aligned in a column as wide as "0000000000 K".
void CFileLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString line = opt.text;
    const qsizetype tab = SizeColumnTab(line);
    if (tab < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics& metrics = opt.fontMetrics;
    const int sizeWidth = metrics.horizontalAdvance(QStringLiteral("0000000000 K"));
    const int gap = metrics.averageCharWidth() * 2;
    // For example, a 300 px area at 0 with an 80 px size column and a 14 px gap puts the size at
    // 220 to 299 and gives the path 206 px. A row narrower than the column and gap gives the path
    // zero width.
    const QRect sizeRect(area.right() - sizeWidth + 1, area.top(), sizeWidth, area.height());
    const QRect pathRect(area.left(), area.top(), std::max(0, area.width() - sizeWidth - gap),
                         area.height());

    // The colour group follows the row's state, so this text matches the colours the style uses
    // for ordinary rows.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(
        group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(line.left(tab), Qt::ElideMiddle, pathRect.width()));
    // Trimming drops the padding spaces before the size; the right alignment does the lining up.
    painter->drawText(sizeRect, Qt::AlignRight | Qt::AlignVCenter, line.mid(tab + 1).trimmed());
    painter->restore();
}

CWrapButton::CWrapButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAutoDefault(false);
}

// With a fixed width, the text wraps to that width minus the button margin and two frame widths.
// The wrapped block's height sets the rows, the style adds the button's chrome, and the width is
// forced back to the maximum. For example, a 90 px button with an 8 px frame wraps its text in 82
// px. ensurePolished makes sure the style and font are final before measuring.
QSize CWrapButton::sizeHint() const
{
    ensurePolished();
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QFontMetrics metrics(font());
    const int frame = style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, this) +
                      2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    // The width is set by the window; without one the text stays on one line.
    const int textWidth = maximumWidth() < QWIDGETSIZE_MAX ? std::max(1, maximumWidth() - frame)
                                                           : metrics.horizontalAdvance(text());
    // The 100000 px height only leaves the measured height unbounded.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 100000),
                                              Qt::AlignCenter | Qt::TextWordWrap, text());
    opt.text.clear();
    QSize size = style()->sizeFromContents(QStyle::CT_PushButton, &opt, bounds.size(), this);
    if (maximumWidth() < QWIDGETSIZE_MAX) {
        size.setWidth(maximumWidth());
    }
    return size;
}

// The style draws the button with no text, and then the wrapped label is drawn centred in the
// contents rectangle. When the button is down, the label is shifted the way the style shifts its
// own.
void CWrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString label = opt.text;
    opt.text.clear();
    painter.drawControl(QStyle::CE_PushButton, opt);
    QRect textRect = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    if (isDown()) {
        textRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    }
    painter.drawItemText(textRect, Qt::AlignCenter | Qt::TextWordWrap, opt.palette, isEnabled(),
                         label, QPalette::ButtonText);
}

CStatusLine::CStatusLine(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CStatusLine::SetText(const QString& value)
{
    QString oneLine = value;
    // "\r\n" is replaced first, so a CRLF becomes one space, not two.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Setting the same text again skips the tool tip update and the repaint.
    if (oneLine == text) {
        return;
    }
    text = oneLine;
    setToolTip(text);
    update();
}

QSize CStatusLine::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The hint is 60 average characters wide and one text line tall, plus the frame on both sides
    // and 6 px.
    return {metrics.averageCharWidth() * 60, metrics.height() + 2 * frameWidth() + 6};
}

QSize CStatusLine::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // The minimum of 10 characters lets layouts squeeze the line, and the paint code then elides
    // its text.
    return {metrics.averageCharWidth() * 10, metrics.height() + 2 * frameWidth() + 6};
}

void CStatusLine::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // Keeps the text half an average character plus 2 px inside the frame on each side.
    const int margin = fontMetrics().averageCharWidth() / 2 + 2;
    const QRect area = contentsRect().adjusted(margin, 0, -margin, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text, Qt::ElideMiddle, area.width()));
}
