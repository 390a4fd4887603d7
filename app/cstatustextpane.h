// CStatusTextPane: the status bar's pane for a lasting text (the log file or the log
// printer that does not answer). Such a text names a path and says what it means, and is
// often longer than the pane is wide: it is wrapped at the pane's width, a path that has no
// room on one line broken where it must, and the pane is as tall as the wrapped text, so
// that the bar shows it whole rather than cut at the pane's end.
#pragma once

#include <QLabel>

class CStatusTextPane : public QLabel {
public:
    explicit CStatusTextPane(QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
