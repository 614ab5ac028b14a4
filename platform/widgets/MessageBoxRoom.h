#pragma once

class QMessageBox;

// A message box is at least this wide, in dialog units: the box takes the width of its text,
// and a short one ("illegal option: -x") leaves the caption no room to show.
inline constexpr int kMessageBoxMinWidthUnits = 180;

// Gives `box` its minimum width; called once its text and buttons are set.
void GiveMessageBoxRoom(QMessageBox& box);
