// The window's controls and layouts; what they do lives in CSpannerDlg.cpp.
#include "spanner/ui/CSpannerDlg.h"

#include "platform/widgets/CDialogUnits.h"
#include "spanner/ui/SpannerWidgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Turns a UTF-8 literal into a QString; captions here go through it so that text outside ASCII
// keeps its characters.
QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// Builds a named push button with both default flags off, so Enter pressed in one of the window's
// fields does not click it through the dialog's default-button handling.
QPushButton* PushButton(QWidget* parent, const char* text, const char* name)
{
    auto* button = new QPushButton(Text(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// CWrapButton already turns auto-default off in its constructor, so only the object name is set
// here.
CWrapButton* WrapButton(QWidget* parent, const char* text, const char* name)
{
    auto* button = new CWrapButton(Text(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QRadioButton* Radio(QWidget* parent, const char* text, const char* name)
{
    auto* button = new QRadioButton(Text(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // The groups' rules are ours: a profile may set two buttons of one group.
    button->setAutoExclusive(false);
    return button;
}

// Stacks the widgets in the given order. With an owner, the layout is installed on that widget,
// usually a group box, and adding the widgets moves them into it. Without one, the caller must add
// the returned layout to another layout, which then owns it.
QVBoxLayout* Column(std::initializer_list<QWidget*> widgets, QWidget* owner = nullptr)
{
    auto* column = new QVBoxLayout(owner);
    for (QWidget* widget : widgets) {
        column->addWidget(widget);
    }
    return column;
}

} // namespace

// Creates every control through the Build helpers and then arranges them in three parts. The top
// row holds the source and disk groups, the file group sits below it, and the status line and Help
// button form the bottom row. BuildDiskGroup and BuildFileGroup fill the members diskGroup and
// fileGroup, so they must run before the rows below use those members.
void CSpannerDlg::BuildControls()
{
    // All sizes below come from the window's font, so the layout grows or shrinks with that font
    // rather than with fixed pixels.
    const QFontMetrics metrics(font());
    const CDialogUnits units(metrics);

    QGroupBox* sourceGroup = BuildSourceGroup(metrics);
    BuildDiskGroup(metrics);
    BuildFileGroup(metrics);

    statusLine = new CStatusLine(this);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->SetText(Text("Status"));
    helpButton = PushButton(this, "Help", "helpButton");

    auto* topRow = new QHBoxLayout;
    // Spare width is shared 317 to 211. For example, 528 spare pixels give 317 to the source group
    // and 211 to the disk group.
    topRow->addWidget(sourceGroup, 317);
    topRow->addWidget(diskGroup, 211);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(statusLine, 1);
    bottomRow->addWidget(helpButton);

    auto* layout = new QVBoxLayout(this);
    // The top row takes three parts of spare height to the file group's two. The bottom row has no
    // stretch and keeps its hinted height.
    layout->addLayout(topRow, 3);
    layout->addWidget(fileGroup, 2);
    layout->addLayout(bottomRow);

    // Tab order: sources, packing, disks, choices, files, help.
    const QList<QWidget*> order{
        sourceList,     inOrderButton,   keepFoldersButton, fitMostButton,
        fewestButton,   fewestKeepCheck, splitLargeCheck,   diskSizeEdit,
        removeButton,   clearAllButton,  diskList,          writeSelectedButton,
        writeAllButton, internalRadio,   irpRadio,          isoRadio,
        udfRadio,       jolietRadio,     iso1999Radio,      launchCheck,
        directoryEdit,  fileList,        helpButton};
    // Each call makes the later widget follow the earlier one. With n widgets there are n-1 calls,
    // so the focus chain runs in the list's order.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    // Each side is the larger of the layout's hint and 541 by 353 dialog units, converted to
    // pixels from the font metrics. A small font therefore cannot open the window smaller than
    // that.
    const QSize hint = sizeHint();
    resize(std::max(hint.width(), units.X(541)), std::max(hint.height(), units.Y(353)));
}

// The source list takes all the spare width, with the packing column at its right. The group is
// returned for BuildControls to place; sourceList and the packing controls are kept as members.
QGroupBox* CSpannerDlg::BuildSourceGroup(const QFontMetrics& metrics)
{
    auto* sourceGroup = new QGroupBox(
        Text("Files to split between CD/DVD/Blu-Ray (drag files here from Explorer)"), this);
    sourceList = new CLineList(this);
    sourceList->setObjectName(QStringLiteral("sourceList"));
    QVBoxLayout* packColumn = BuildPackColumn(metrics);

    auto* sourceLayout = new QHBoxLayout(sourceGroup);
    sourceLayout->addWidget(sourceList, 1);
    sourceLayout->addLayout(packColumn);
    return sourceGroup;
}

// Builds the packing buttons, the two check boxes, the disk size field, Remove, Clear all and the
// total, and gives the buttons and field one shared fixed width. A stretch pushes Remove, Clear
// all and the total to the foot of the column.
QVBoxLayout* CSpannerDlg::BuildPackColumn(const QFontMetrics& metrics)
{
    const CDialogUnits units(metrics);
    auto* makeGroup = new QGroupBox(Text("Make into disks"), this);
    inOrderButton = WrapButton(this, "In order", "inOrderButton");
    keepFoldersButton =
        WrapButton(this, "Re-order, but keep top-level folders together", "keepFoldersButton");
    fitMostButton = WrapButton(this, "Re-order to fit most files", "fitMostButton");
    fewestButton = WrapButton(this, "Fewest disks", "fewestButton");
    // The check box's words are broken by hand: a check box does not wrap its text.
    fewestKeepCheck = new QCheckBox(Text("keep top-level\nfolders together"), this);
    fewestKeepCheck->setObjectName(QStringLiteral("fewestKeepCheck"));
    // The accessible name gives assistive tools the caption without the hand-made line break.
    fewestKeepCheck->setAccessibleName(Text("keep top-level folders together"));
    splitLargeCheck = new QCheckBox(Text("split files larger\nthan a disk"), this);
    splitLargeCheck->setObjectName(QStringLiteral("splitLargeCheck"));
    splitLargeCheck->setAccessibleName(Text("split files larger than a disk"));
    auto* diskSizeLabel = new QLabel(Text("Disk Size:"), this);
    diskSizeLabel->setAlignment(Qt::AlignCenter);
    diskSizeEdit = new QLineEdit(this);
    diskSizeLabel->setBuddy(diskSizeEdit);
    diskSizeEdit->setObjectName(QStringLiteral("diskSizeEdit"));
    removeButton = PushButton(this, "Remove", "removeButton");
    clearAllButton = PushButton(this, "Clear all", "clearAllButton");
    auto* totalCaption = new QLabel(Text("Total:"), this);
    totalLabel = new QLabel(Text("0 GB"), this);
    totalLabel->setObjectName(QStringLiteral("totalLabel"));
    totalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserving the width of "0000.00GB" keeps the label from changing width as the total grows up
    // to that length.
    totalLabel->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("0000.00GB")));

    // The packing column is as narrow as its words allow.
    int columnWidth = std::max(units.X(43), metrics.horizontalAdvance(QStringLiteral("Clear all")) +
                                                metrics.averageCharWidth() * 4);
    // These are the longest words in the wrapping captions. A CWrapButton cannot break inside a
    // word, so each word must fit on one line.
    for (const char* word : {"Re-order,", "top-level", "together"}) {
        columnWidth = std::max(columnWidth, metrics.horizontalAdvance(Text(word)) +
                                                metrics.averageCharWidth() * 4);
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{
             inOrderButton, keepFoldersButton, fitMostButton, fewestButton, diskSizeEdit,
             removeButton, clearAllButton}) {
        // A fixed width also sets maximumWidth, which CWrapButton::sizeHint reads to decide where
        // its text wraps.
        widget->setFixedWidth(columnWidth);
    }

    QVBoxLayout* makeLayout =
        Column({inOrderButton, keepFoldersButton, fitMostButton, fewestButton}, makeGroup);
    makeLayout->addWidget(fewestKeepCheck);
    makeLayout->addWidget(splitLargeCheck);
    makeLayout->addSpacing(units.Y(4));
    makeLayout->addWidget(diskSizeLabel);
    // The field has the column's fixed width, so centring only matters when the group is wider
    // than the column.
    makeLayout->addWidget(diskSizeEdit, 0, Qt::AlignHCenter);

    auto* totalRow = new QHBoxLayout;
    totalRow->addWidget(totalCaption);
    totalRow->addWidget(totalLabel, 1);
    auto* packColumn = new QVBoxLayout;
    packColumn->addWidget(makeGroup);
    // The stretch keeps Remove, Clear all and the total at the bottom when the source group is
    // taller than the column needs.
    packColumn->addStretch(1);
    packColumn->addWidget(removeButton, 0, Qt::AlignHCenter);
    packColumn->addWidget(clearAllButton, 0, Qt::AlignHCenter);
    packColumn->addLayout(totalRow);
    return packColumn;
}

// Fills diskGroup. The disk list sits beside the choice column, followed by the launch check box,
// a row of checksum and recovery options, and the temporary directory field.
void CSpannerDlg::BuildDiskGroup(const QFontMetrics& metrics)
{
    const CDialogUnits units(metrics);
    diskGroup = new QGroupBox(Text("Disks (to be burned)"), this);
    diskGroup->setObjectName(QStringLiteral("diskGroup"));
    diskList = new CLineList(this);
    diskList->setObjectName(QStringLiteral("diskList"));
    // Wide enough for a typical disk line, so no line needs the scroll bar.
    diskList->setMinimumWidth(
        std::max(units.X(100),
                 metrics.horizontalAdvance(QStringLiteral("10000 files, 4.4GB, unused: 4481MB")) +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                     4 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                     metrics.averageCharWidth() * 2));
    QVBoxLayout* choiceColumn = BuildChoiceColumn();

    auto* diskRow = new QHBoxLayout;
    diskRow->addWidget(diskList, 1);
    diskRow->addLayout(choiceColumn);

    launchCheck = new QCheckBox(Text("Automatically launch disk burning software "), this);
    launchCheck->setObjectName(QStringLiteral("launchCheck"));
    checksumsCheck = new QCheckBox(Text("Add checksums and set index"), this);
    checksumsCheck->setObjectName(QStringLiteral("checksumsCheck"));
    recoveryCheck = new QCheckBox(Text("Add recovery data"), this);
    recoveryCheck->setObjectName(QStringLiteral("recoveryCheck"));
    recoveryPercentBox = new QSpinBox(this);
    recoveryPercentBox->setObjectName(QStringLiteral("recoveryPercentBox"));
    // The spin box clamps both typed and stepped values to this range.
    recoveryPercentBox->setRange(kRecoveryPercentLeast, kRecoveryPercentMost);
    recoveryPercentBox->setSuffix(QStringLiteral(" %"));
    recoveryPercentBox->setToolTip(Text("Share of each disk's image kept for recovery data"));
    auto* directoryLabel = new QLabel(Text("Temporary file output directory:"), this);
    directoryEdit = new QLineEdit(this);
    directoryLabel->setBuddy(directoryEdit);
    directoryEdit->setObjectName(QStringLiteral("directoryEdit"));

    auto* diskLayout = new QVBoxLayout(diskGroup);
    // Only the list row takes spare height; the check boxes and the directory field keep their
    // hinted heights.
    diskLayout->addLayout(diskRow, 1);
    diskLayout->addWidget(launchCheck);
    auto* checksRow = new QHBoxLayout;
    checksRow->addWidget(checksumsCheck);
    checksRow->addWidget(recoveryCheck);
    checksRow->addWidget(recoveryPercentBox);
    // The stretch holds the three recovery controls together at the left of their row.
    checksRow->addStretch(1);
    diskLayout->addLayout(checksRow);
    diskLayout->addWidget(directoryLabel);
    diskLayout->addWidget(directoryEdit);
}

// Stacks three group boxes: the write buttons, the burn program choices and the disk format
// choices. A trailing stretch keeps them at the top when the disk list is taller.
QVBoxLayout* CSpannerDlg::BuildChoiceColumn()
{
    auto* writeGroup = new QGroupBox(Text("Wite Disk "), this);
    writeSelectedButton = PushButton(this, "Write Selected", "writeSelectedButton");
    writeAllButton = PushButton(this, "Write All", "writeAllButton");
    // The layout is installed on writeGroup and owned by it, so the returned pointer need not be
    // kept.
    Column({writeSelectedButton, writeAllButton}, writeGroup);

    auto* burnGroup = new QGroupBox(Text("Burn disk with"), this);
    internalRadio = Radio(this, "Mavrel", "internalRadio");
    irpRadio = Radio(this, "InfraRecorder", "irpRadio");
    isoRadio = Radio(this, "default for .ISO", "isoRadio");
    Column({internalRadio, irpRadio, isoRadio}, burnGroup);

    auto* formatGroup = new QGroupBox(Text("Disk Format"), this);
    udfRadio = Radio(this, "UDF (best)", "udfRadio");
    jolietRadio = Radio(this, "ISO + Joliet", "jolietRadio");
    iso1999Radio = Radio(this, "ISO 1999", "iso1999Radio");
    Column({udfRadio, jolietRadio, iso1999Radio}, formatGroup);

    // This layout has no owner; BuildDiskGroup adds it to diskRow, which takes ownership.
    QVBoxLayout* choiceColumn = Column({writeGroup, burnGroup, formatGroup});
    choiceColumn->addStretch(1);
    return choiceColumn;
}

// The file list draws its lines through CFileLineDelegate, which gives sizes their own
// right-aligned column. A minimum of 60 dialog units keeps the list from collapsing when the
// window is small.
void CSpannerDlg::BuildFileGroup(const QFontMetrics& metrics)
{
    fileGroup = new QGroupBox(Text(kFileListSourceCaption), this);
    fileGroup->setObjectName(QStringLiteral("fileGroup"));
    fileList = new CLineList(this);
    fileList->setObjectName(QStringLiteral("fileList"));
    // The delegate is parented to the list, so it is deleted with the list.
    fileList->setItemDelegate(new CFileLineDelegate(fileList));
    fileList->setMinimumHeight(CDialogUnits(metrics).Y(60));
    Column({fileList}, fileGroup);
}
