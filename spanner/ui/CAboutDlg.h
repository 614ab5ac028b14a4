#pragma once

#include <QDialog>

// The small About box, modal over the main window.
class CAboutDlg : public QDialog
{
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
