/*
 * Shows a status report in a word-wrapped label whose height is fixed at a given number of text
 * lines, so the text never makes the window grow. SetText keeps the whole report and shows it.
 * After every new text and every resize, UpdateDetailsButton asks IsCut, which measures the
 * wrapped report at the label's current width against the label's height. The "Details..." button
 * is visible only while the report is cut. Clicking it emits DetailsRequested with the whole
 * stored report, not just the part the label shows.
 */
#include "burner/ui/CStatusArea.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <climits>

CStatusArea::CStatusArea(int lines, QWidget* parent)
    : QWidget(parent), label(new QLabel(this)), detailsButton(new QPushButton(this))
{
    label->setObjectName(QStringLiteral("statusText"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // Neither a long line nor many lines may ask the window for room.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The height never changes after this. For example, a line spacing of 17 pixels and 3 lines
    // give 51 pixels, whatever text comes later.
    label->setFixedHeight(label->fontMetrics().lineSpacing() * lines);

    detailsButton->setObjectName(QStringLiteral("statusDetailsButton"));
    detailsButton->setText(QStringLiteral("Details..."));
    detailsButton->setAutoDefault(false);
    detailsButton->setDefault(false);
    detailsButton->setToolTip(QStringLiteral("Shows the whole report"));
    // Its place is kept while it is hidden, so the text does not shift when it comes.
    QSizePolicy keep = detailsButton->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    detailsButton->setSizePolicy(keep);
    detailsButton->hide();
    // The signal carries the stored text, which is the whole report even when the label shows only
    // its first lines.
    connect(detailsButton, &QPushButton::clicked, this, [this] { emit DetailsRequested(text); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 1, Qt::AlignTop);
    row->addWidget(detailsButton, 0, Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void CStatusArea::SetText(const QString& newText)
{
    text = newText;
    label->setText(text);
    UpdateDetailsButton();
}

bool CStatusArea::IsCut() const
{
    if (text.isEmpty()) {
        return false;
    }
    // The width is at least 1 so that a label not yet laid out (width 0) still measures. The
    // unbounded height lets the full wrapped height come back, and a single word wider than the
    // label makes the width exceed too.
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(0, 0, std::max(label->width(), 1), INT_MAX),
        static_cast<int>(label->alignment()) | Qt::TextWordWrap, text);
    // For example, with a 51-pixel label and a 17-pixel line spacing, text that wraps to four
    // lines needs 68 pixels, so it counts as cut.
    return needed.height() > label->height() || needed.width() > label->width();
}

void CStatusArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the text differently, so the cut state must be worked out again after each
    // resize.
    UpdateDetailsButton();
}

void CStatusArea::UpdateDetailsButton()
{
    detailsButton->setVisible(IsCut());
}
