#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The burn's status line under the progress bar. It keeps its height whatever it is given:
// a report too long for its lines (a list of files left out) is cut there, and "Details..."
// then offers the whole text, so the window's other controls never move.
class CStatusArea : public QWidget
{
    Q_OBJECT

public:
    // `lines`: the text lines the area shows.
    explicit CStatusArea(int lines, QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return text; }
    QLabel* Label() const { return label; }
    // True when the text does not fit and "Details..." is offered.
    bool IsCut() const;

signals:
    void DetailsRequested(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateDetailsButton();

    QString text;
    QLabel* label;
    QPushButton* detailsButton;
};
