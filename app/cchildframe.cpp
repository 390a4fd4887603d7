/*
 * Shows a window maximised or normal according to an int shared by reference, and writes every
 * later change of window state back to it, so the int's owner must outlive the window.
 */
#include "app/cchildframe.h"

#include <QEvent>

#include "app/controls/gprogramicon.h"

CChildFrame::CChildFrame(int& documentsMaximised, QWidget* parent)
    : QMdiSubWindow(parent), m_documentsMaximised(documentsMaximised) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(gprogramIcon());
}

void CChildFrame::showAsSet() {
    if (m_documentsMaximised == 1) showMaximized();
    else show();
}

void CChildFrame::changeEvent(QEvent* event) {
    QMdiSubWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (windowState() & Qt::WindowMaximized) m_documentsMaximised = 1;
    else if (windowState() & Qt::WindowMinimized) m_documentsMaximised = 0;
    else m_documentsMaximised = 0;
}

void CChildFrame::numberWindows(const std::vector<CChildFrame*>& windowsOfOneDocument) {
    int visible = 0;
    for (CChildFrame* frame : windowsOfOneDocument) {
        // Visible, hidden, visible gives 1, 0, 2; a lone visible window gets 1 here and 0 below.
        frame->m_windowNumber = frame->isVisible() ? ++visible : 0;
    }
    // The only window of its document goes without a number.
    if (visible == 1) {
        for (CChildFrame* frame : windowsOfOneDocument) frame->m_windowNumber = 0;
    }
}
