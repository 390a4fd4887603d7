// CCustomControl: the button window of an operable control (SCREEN, NETWORK, PROGRAM) while
// its screen is shown. It paints the control's face from the screen's own objects inside a
// push-button frame, shows itself pushed while the control runs, and hands a completed press
// to the control.
#pragma once

#include <QImage>
#include <QSize>

#include "app/controls/ckeyforwardingbutton.h"
#include "screens/gscreenwindow.h"

class gindControl;

// A window that runs a screen in a popup: Enter operates its default control, the button
// that had the focus last.
class gdefaultControlHost {
public:
    virtual ~gdefaultControlHost() = default;
    virtual void setDefaultControl(gindControl& control) = 0;
};

// The dialog base units of the user-interface font: the average character width and the
// line height, in pixels.
QSize gdialogBaseUnits();

class CCustomControl : public CKeyForwardingButton, public gcontrolButton {
public:
    explicit CCustomControl(QWidget* parent);

    // The control the button serves; the keyboard operates it only in a popup (a screen
    // that is not IN_MENU).
    void setControl(gindControl* control);
    gindControl* control() const noexcept { return m_control; }
    bool keyboardEnabled() const noexcept { return m_keyboardEnabled; }

    // Both the window's and the screen model's way to show or hide the button.
    void setVisible(bool visible) override;

    // The button as it is drawn in that state, at its present size.
    QImage drawItem(bool selected, bool focused) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

private:
    // Whether releasing the pushed button now operates the control.
    bool mayFire() const;

    gindControl* m_control = nullptr;
    bool m_keyboardEnabled = false;
};
