#include "platform/widgets/DialogKeys.h"

#include <QKeyEvent>

bool IsPlainEnter(const QKeyEvent& event)
{
    const bool plain = event.modifiers() == Qt::NoModifier ||
                       (event.modifiers() == Qt::KeypadModifier && event.key() == Qt::Key_Enter);
    return plain && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}
