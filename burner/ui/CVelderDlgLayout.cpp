// The window's controls and layouts; what they do lives in CVelderDlg.cpp.
#include "burner/ui/CFileListBox.h"
#include "burner/ui/CStatusArea.h"
#include "burner/ui/CVelderDlg.h"
#include "platform/widgets/CDialogUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Every visible caption goes through here, so the literals are read as UTF-8.
QString Text(const char* text)
{
    return QString::fromUtf8(text);
}

// Returns the same pointer after naming it, so a widget can be created, named and stored in a
// member in one expression.
template <typename TWidget> TWidget* Named(TWidget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Neither auto-default nor default, so pressing Enter in a field such as the label edit does not
// press one of these buttons.
QPushButton* PushButton(const char* text, const char* name)
{
    auto* button = Named(new QPushButton(Text(text)), name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Starts at 0 out of 0..100 with no text; ShowProgress and ShowBuffer set the real range once they
// know it.
QProgressBar* Bar(const char* name)
{
    auto* bar = Named(new QProgressBar, name);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// Vertical centring is always added to the caller's horizontal alignment; plain text keeps file
// names and paths from being read as markup.
QLabel* Label(const char* text, const char* name, Qt::Alignment alignment)
{
    auto* label = Named(new QLabel(Text(text)), name);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The four sections are stacked and only the file group has a stretch, so any extra height goes to
// the file list. The Build calls assign the member widget pointers that the tab order below reads,
// so they must come first, and ConnectControls needs them too.
void CVelderDlg::BuildControls()
{
    // Sizes below are given in CDialogUnits derived from the window font, so they scale with that
    // font.
    const CDialogUnits units{QFontMetrics(font())};
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildFileGroup(), 1);
    layout->addWidget(BuildDeviceGroup());
    layout->addWidget(BuildDiscGroup());
    layout->addLayout(BuildBurnRow());

    // The position in this list is the keyboard focus order.
    const QList<QWidget*> order{fileList,      addFilesButton, addFolderButton, removeButton,
                                deviceCombo,   readDiscButton, speedCombo,      isoCheck,
                                jolietCheck,   udfCheck,       rockRidgeCheck,  labelEdit,
                                finalizeCheck, burnButton,     verifyCheck,     ejectCheck};
    // Chains each widget to the one before it: 16 widgets give 15 setTabOrder calls.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    const QSize hint = sizeHint();
    // Takes the larger of the layout's hint and a floor of 527 by 358 units in each direction, so
    // the layouts can only make the window larger.
    resize(std::max(hint.width(), units.X(527)), std::max(hint.height(), units.Y(358)));
}

QGroupBox* CVelderDlg::BuildFileGroup()
{
    const CDialogUnits units{QFontMetrics(font())};
    auto* group = Named(new QGroupBox(Text("Files to Burn")), "fileGroup");
    fileList = Named(new CFileListBox, "fileList");
    fileList->setMinimumHeight(units.Y(100));
    addFilesButton = PushButton("Add Files...", "addFilesButton");
    addFolderButton = PushButton("Add Folder...", "addFolderButton");
    removeButton = PushButton("Remove ", "removeButton");
    // All three file buttons get one minimum width, so they line up whatever their captions.
    for (QPushButton* button : {addFilesButton, addFolderButton, removeButton}) {
        button->setMinimumWidth(units.X(60));
    }
    // Starts empty and is filled elsewhere; the minimum width keeps the row from shifting as the
    // text changes.
    capacityText = Label("", "capacityText", Qt::AlignRight);
    capacityText->setMinimumWidth(units.X(99));
    capacityProgress = Bar("capacityProgress");
    // At least 8 pixels, even when the font makes 8 units smaller than that.
    capacityProgress->setMaximumHeight(std::max(units.Y(8), 8));
    capacityProgress->setMinimumWidth(units.X(120));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addFilesButton);
    buttons->addWidget(addFolderButton);
    buttons->addWidget(removeButton);
    // The text and the bar split any spare width equally, while the three buttons keep their
    // natural width.
    buttons->addWidget(capacityText, 1);
    buttons->addWidget(capacityProgress, 1);
    auto* column = new QVBoxLayout(group);
    column->addWidget(fileList, 1);
    column->addLayout(buttons);
    return group;
}

QGroupBox* CVelderDlg::BuildDeviceGroup()
{
    const CDialogUnits units{QFontMetrics(font())};
    auto* group = Named(new QGroupBox(Text("Device")), "deviceGroup");
    deviceCombo = Named(new QComboBox, "deviceCombo");
    deviceCombo->setMinimumWidth(units.X(172));
    // With this policy the combo does not widen itself to fit a long device name, so the Supports
    // text keeps its room.
    deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    mediaTypesText = Named(new QLabel, "mediaTypesText");
    mediaTypesText->setTextFormat(Qt::PlainText);
    mediaTypesText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wraps onto more lines rather than widening the group; it is top-aligned to stay level with
    // the combo.
    mediaTypesText->setWordWrap(true);
    mediaTypesText->setMinimumHeight(units.Y(16));

    auto* row = new QHBoxLayout(group);
    // Top alignment keeps the combo and the Supports label on the first line when the wrapped
    // media list grows taller.
    row->addWidget(deviceCombo, 0, Qt::AlignTop);
    auto* supports = Named(new QLabel(Text("Supports")), "supportsLabel");
    supports->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(supports, 0, Qt::AlignTop);
    row->addWidget(mediaTypesText, 1);
    return group;
}

QGroupBox* CVelderDlg::BuildDiscGroup()
{
    const CDialogUnits units{QFontMetrics(font())};
    auto* group = Named(new QGroupBox(Text("Disc properties")), "discGroup");

    auto* mediaGroup = new QGroupBox(Text("Media (determines free space / burn speed)"));
    readDiscButton = PushButton("Read inserted disc", "readDiscButton");
    // The minimum width is the caption's width plus 12 units of padding, so the caption is never
    // clipped when the row is squeezed.
    readDiscButton->setMinimumWidth(
        readDiscButton->fontMetrics().horizontalAdvance(readDiscButton->text()) + units.X(12));
    speedCombo = Named(new QComboBox, "speedCombo");
    speedCombo->setMinimumWidth(units.X(40));
    auto* mediaRow = new QHBoxLayout(mediaGroup);
    mediaRow->addWidget(readDiscButton);
    // The stretch pushes the speed label and combo to the right edge.
    mediaRow->addStretch(1);
    mediaRow->addWidget(Label("Burn Speed", "speedLabel", Qt::AlignRight));
    mediaRow->addWidget(speedCombo);

    auto* fileSystemGroup = new QGroupBox(Text("File System (UDF recommended)"));
    isoCheck = Named(new QCheckBox(Text("ISO")), "isoCheck");
    jolietCheck = Named(new QCheckBox(Text("Joliet")), "jolietCheck");
    udfCheck = Named(new QCheckBox(Text("UDF")), "udfCheck");
    rockRidgeCheck =
        Named(new QCheckBox(Text("Rock Ridge (full names on Linux)")), "rockRidgeCheck");
    auto* fileSystemColumn = new QVBoxLayout(fileSystemGroup);
    auto* fileSystemRow = new QHBoxLayout;
    fileSystemRow->addWidget(isoCheck);
    fileSystemRow->addWidget(jolietCheck);
    fileSystemRow->addWidget(udfCheck);
    fileSystemColumn->addLayout(fileSystemRow);
    fileSystemColumn->addWidget(rockRidgeCheck);

    auto* labelGroup = new QGroupBox(Text("Disc (volume) Label"));
    labelEdit = Named(new QLineEdit, "labelEdit");
    labelEdit->setMinimumWidth(units.X(82));
    auto* labelRow = new QHBoxLayout(labelGroup);
    labelRow->addWidget(labelEdit);

    finalizeCheck = Named(new QCheckBox(Text("Finalize disc")), "finalizeCheck");

    auto* row = new QHBoxLayout(group);
    // Spare width is split 3:2:2 among the three groups, so 140 extra pixels become 60, 40 and 40;
    // the Finalize box keeps its natural width.
    row->addWidget(mediaGroup, 3);
    row->addWidget(fileSystemGroup, 2);
    row->addWidget(labelGroup, 2);
    row->addWidget(finalizeCheck);
    return group;
}

QLayout* CVelderDlg::BuildBurnRow()
{
    const CDialogUnits units{QFontMetrics(font())};
    burnButton = PushButton("Burn", "burnButton");
    burnButton->setMinimumSize(units.X(60), units.Y(19));
    verifyCheck = Named(new QCheckBox(Text("Verify burnt data")), "verifyCheck");
    ejectCheck = Named(new QCheckBox(Text("Eject when finished")), "ejectCheck");
    auto* left = new QVBoxLayout;
    // Left alignment keeps the button at its own size instead of stretching it to the column's
    // width.
    left->addWidget(burnButton, 0, Qt::AlignLeft);
    left->addWidget(verifyCheck);
    left->addWidget(ejectCheck);
    // The stretch keeps the button and both check boxes at the top of the column.
    left->addStretch(1);

    burnProgress = Bar("burnProgress");
    // Reports can be long (a path that cannot wrap, a list of files left out): they are cut
    // to the area's two lines, first line in view, and "Details..." offers the whole.
    statusArea = Named(new CStatusArea(2), "statusArea");
    // `statusText` is the area's own label, so text set through it appears inside the two-line
    // area.
    statusText = statusArea->Label();
    bufferProgress = Bar("bufferProgress");
    bufferText = Label("", "bufferText", Qt::AlignHCenter);
    auto* middle = new QVBoxLayout;
    middle->addWidget(burnProgress);
    middle->addWidget(statusArea);
    middle->addWidget(bufferProgress);
    middle->addWidget(bufferText);

    auto* timeGroup = Named(new QGroupBox(Text("Estimated Time")), "timeGroup");
    // Placeholders shown until the first estimate arrives.
    remainingTimeText = Label("  00:00", "remainingTimeText", Qt::AlignRight);
    totalTimeText = Label("  00:00", "totalTimeText", Qt::AlignRight);
    auto* times = new QGridLayout(timeGroup);
    times->addWidget(Label("Remaining:", "remainingLabel", Qt::AlignRight), 0, 0);
    times->addWidget(remainingTimeText, 0, 1);
    times->addWidget(Label("Total:", "totalLabel", Qt::AlignRight), 1, 0);
    times->addWidget(totalTimeText, 1, 1);
    // A minimum width for the time column keeps the labels from shifting as the digits change.
    times->setColumnMinimumWidth(1, units.X(27));

    auto* row = new QHBoxLayout;
    row->addLayout(left);
    // Only the middle column stretches; the left column and the times keep their natural width.
    row->addLayout(middle, 1);
    row->addWidget(timeGroup);
    return row;
}

// Must run after BuildControls, because every sender here is a widget pointer that BuildControls
// stores.
void CVelderDlg::ConnectControls()
{
    // `activated` fires only on a user's choice, not on programmatic index changes. It shows the
    // chosen drive's media types first, then reads the medium.
    connect(deviceCombo, &QComboBox::activated, this, [this] {
        ShowSupportedMedia();
        ReadImageMedium();
    });
    connect(fileList, &CFileListBox::SelectionChanged, this, &CVelderDlg::UpdateRemoveButton);
    connect(addFilesButton, &QPushButton::clicked, this, &CVelderDlg::AddFiles);
    connect(addFolderButton, &QPushButton::clicked, this, &CVelderDlg::AddFolder);
    connect(removeButton, &QPushButton::clicked, this, &CVelderDlg::RemoveSelected);
    // Joliet has two connections: `clicked` only for the user's click, and `toggled` (below) also
    // when code changes it. The Rock Ridge box follows the ISO and Joliet states either way.
    connect(jolietCheck, &QCheckBox::clicked, this, &CVelderDlg::OnJolietClicked);
    connect(isoCheck, &QCheckBox::toggled, this, &CVelderDlg::UpdateRockRidgeCheck);
    connect(jolietCheck, &QCheckBox::toggled, this, &CVelderDlg::UpdateRockRidgeCheck);
    connect(readDiscButton, &QPushButton::clicked, this, &CVelderDlg::ReadInsertedDisc);
    connect(burnButton, &QPushButton::clicked, this, &CVelderDlg::BurnOrCancel);
    connect(statusArea, &CStatusArea::DetailsRequested, this, &CVelderDlg::ShowStatusDetails);
}
