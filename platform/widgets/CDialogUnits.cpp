/*
 * Turns dialog units into pixels from a font's metrics, so layouts scale with the font.
 */
#include "platform/widgets/CDialogUnits.h"

#include <QString>

#include <cmath>

// 52 is the count of letters in the string, so their advance divided by 52 is the average width.
CDialogUnits::CDialogUnits(const QFontMetrics& metrics)
    : unitX(metrics.horizontalAdvance(
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
            52.0 / 4.0),
      unitY(metrics.height() / 8.0)
{
}

int CDialogUnits::X(int units) const
{
    return static_cast<int>(std::lround(units * unitX));
}

int CDialogUnits::Y(int units) const
{
    return static_cast<int>(std::lround(units * unitY));
}
