#pragma once

class QKeyEvent;
class QWidget;

// Enter or Return without a modifier (the keypad's Enter counts as plain): a window with no
// default button ends on it as OK would.
bool IsPlainEnter(const QKeyEvent& event);

// Whether `widget` is a field the user types into (a line, a spin box, an editable list or a
// text): Enter there applies what was typed and must not end the window.
bool IsTypingField(const QWidget* widget);
