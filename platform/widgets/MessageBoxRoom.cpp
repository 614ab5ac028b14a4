#include "platform/widgets/MessageBoxRoom.h"

#include "platform/widgets/CDialogUnits.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

void GiveMessageBoxRoom(QMessageBox& box)
{
    // The box sizes itself from its layout's minimum, so a spacer across it sets the floor.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    const int width = CDialogUnits(box.fontMetrics()).X(kMessageBoxMinWidthUnits);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
