// CChildFrame: the frame of a screen window, a tab of the main window. It keeps the main
// window's documents-maximised setting in step with the operator's last choice, so that new
// windows open the way the last one was left.
#pragma once

#include <QMdiSubWindow>

class CChildFrame : public QMdiSubWindow {
public:
    // documentsMaximised: the main window's setting, read now (a new window opens
    // maximised when it is 1) and written whenever this window is maximised, restored or
    // minimised.
    CChildFrame(int& documentsMaximised, QWidget* parent = nullptr);

    // Shows the window the way the setting says.
    void showAsSet();

protected:
    void changeEvent(QEvent* event) override;

private:
    int& m_documentsMaximised;
};
