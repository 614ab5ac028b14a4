#pragma once

class QKeyEvent;

// Enter or Return without a modifier (the keypad's Enter counts as plain): a window with no
// default button ends on it as OK would.
bool IsPlainEnter(const QKeyEvent& event);
