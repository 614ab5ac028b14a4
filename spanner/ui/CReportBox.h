#pragma once

#include <QDialog>
#include <QString>

// A message too long for a message box (a drop that names hundreds of paths): its first line
// above, the rest in a scrolling list, and the box never taller than the screen it opens on.
class CReportBox : public QDialog
{
public:
    CReportBox(const QString& title, const QString& text, QWidget* parent = nullptr);

    // Whether `text` has more lines than a message box shows whole.
    static bool IsLong(const QString& text);
};
