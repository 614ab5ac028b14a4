/*
 * Tests for deciding when Enter may end a window: one classifies the key press, the other the
 * widget that has focus.
 */
#include "platform/widgets/DialogKeys.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

bool IsPlainEnter(const QKeyEvent& event)
{
    // The keypad's Enter comes with KeypadModifier set, so that modifier alone is accepted only
    // for Key_Enter; Shift+Return or Ctrl with the keypad's Enter is not plain.
    const bool plain = event.modifiers() == Qt::NoModifier ||
                       (event.modifiers() == Qt::KeypadModifier && event.key() == Qt::Key_Enter);
    return plain && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

bool IsTypingField(const QWidget* widget)
{
    if (widget == nullptr) {
        return false;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->isEditable();
    }
    // An editable list's line is a QLineEdit of its own, found by the first test.
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}
