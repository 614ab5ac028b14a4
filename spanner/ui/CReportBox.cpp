/*
 * Shows a long message with its first line as a selectable heading beside a warning icon and the
 * remaining lines in a read-only list that does not wrap. The box is sized from the list's widest
 * line and line count, kept at least 60 average characters wide and at most three quarters of the
 * available screen, so the list scrolls for anything larger. IsLong tells a caller when this box
 * is needed instead of a message box.
 */
#include "spanner/ui/CReportBox.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kShortestBox = 12; // lines a message box shows whole

} // namespace

bool CReportBox::IsLong(const QString& text)
{
    // Counts line breaks, so twelve breaks, thirteen lines, already count as long.
    return text.count(QLatin1Char('\n')) >= kShortestBox;
}

CReportBox::CReportBox(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("reportBox"));
    setWindowTitle(title);
    // With no line break the whole text is the heading and the list stays empty.
    const qsizetype split = text.indexOf(QLatin1Char('\n'));
    auto* heading = new QLabel(split < 0 ? text : text.left(split), this);
    heading->setWordWrap(true);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("reportList"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setPlainText(split < 0 ? QString() : text.mid(split + 1));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(heading, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);

    // As large as the lines want, within most of the screen: the list scrolls for the rest.
    const QScreen* screen = parent != nullptr && parent->screen() != nullptr
                                ? parent->screen()
                                : QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    const QFontMetrics metrics(list->font());
    int widest = 0;
    // The widest line in pixels sets the list's wanted width.
    for (const QString& line : list->toPlainText().split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int frame =
        2 * list->frameWidth() + 2 * static_cast<int>(list->document()->documentMargin());
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int listWidth = widest + frame + scrollBar;
    // One line of room beyond the lines themselves.
    const int listHeight = metrics.lineSpacing() * (list->blockCount() + 1) + frame;
    list->setMinimumHeight(metrics.lineSpacing() * 4 + frame);
    const QMargins margins = layout->contentsMargins();
    // On a screen 1920 pixels wide the box is at most 1440 wide, and never narrower than 60
    // average characters.
    const int width = std::clamp(listWidth + margins.left() + margins.right(),
                                 metrics.averageCharWidth() * 60, room.width() * 3 / 4);
    // Everything but the list: heading, buttons, spacing and margins, as the layout's height hint
    // less the list's.
    const int chrome = layout->sizeHint().height() - list->sizeHint().height();
    const int height = std::min(chrome + listHeight, room.height() * 3 / 4);
    setMaximumHeight(room.height());
    // Never below the minimum size hint, so the heading and buttons are never cut off.
    resize(width, std::max(height, minimumSizeHint().height()));
}
