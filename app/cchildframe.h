// CChildFrame: the frame of a screen window, a tab of the main window. It keeps the main
// window's documents-maximised setting in step with the operator's last choice, so that new
// windows open the way the last one was left. When a document shows in more than one
// window, each of its windows carries a number that the main window's title shows.
#pragma once

#include <QMdiSubWindow>
#include <vector>

class CChildFrame : public QMdiSubWindow {
public:
    // documentsMaximised: the main window's setting, read now (a new window opens
    // maximised when it is 1) and written whenever this window is maximised, restored or
    // minimised.
    CChildFrame(int& documentsMaximised, QWidget* parent = nullptr);

    // Shows the window the way the setting says.
    void showAsSet();

    // The window's number among the windows of its document: 1, 2, ... in their order
    // when the document has several visible windows, 0 when it has one.
    int windowNumber() const { return m_windowNumber; }
    void setWindowNumber(int number) { m_windowNumber = number; }
    // Numbers the windows of one document, in their order; a hidden window gets 0.
    static void numberWindows(const std::vector<CChildFrame*>& windowsOfOneDocument);

protected:
    void changeEvent(QEvent* event) override;

private:
    int& m_documentsMaximised;
    int m_windowNumber = 0;
};
