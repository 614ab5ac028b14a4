/*
 * Builds the About box: the program's icon at 48 pixels beside a bold name line with the version
 * and a short description, over an OK button that closes it. The layout's fixed size constraint
 * keeps the box at exactly what its contents ask for, and the description's width is fixed so
 * wrapping sets its height.
 */
#include "spanner/ui/CAboutDlg.h"

#include "platform/common/ProgramVersion.h"
#include "spanner/ui/SpannerIcon.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Mavrel"));
    // Removes the title bar's context help button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* icon = new QLabel(this);
    icon->setPixmap(SpannerIcon().pixmap(QSize(48, 48)));
    icon->setAlignment(Qt::AlignTop);

    auto* name = new QLabel(
        QStringLiteral("Mavrel Version %1").arg(QString::fromLatin1(ProgramVersion())), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    auto* about = new QLabel(
        QStringLiteral("Spreads files and folders over as few CDs, DVDs or Blu-ray discs as "
                       "possible, and writes each disc as an ISO image, a burning project, or "
                       "through the built-in burner Korvex."),
        this);
    about->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(about);
    texts->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(texts, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The box takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // About 48 average characters wide, so the description wraps to a few lines at any font size.
    about->setFixedWidth(about->fontMetrics().averageCharWidth() * 48);
}
