#pragma once

#include <QFontMetrics>

// Sizes in the units of a window's font (a quarter of the average character's width, an eighth
// of the line's height), so a layout drawn in them grows with the font and the scale.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFontMetrics& metrics);

    int X(int units) const;
    int Y(int units) const;

private:
    double unitX;
    double unitY;
};
