// CPopupScreenDialog: the modal window of a screen that is not listed in the menu. It is
// sized to the screen plus a margin and one row of buttons (Ok, and Acknowledge when the
// screen can show alarms), paints the screen's objects, repaints only the rectangles the
// screen posts, hosts the buttons of the screen's controls, answers F2 (next alarm), F4
// (acknowledge) and the context-menu keys, and names the screen to show after it when View
// Next Alarm closes it.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>
#include <memory>
#include <vector>

#include "app/screenwindows/ccustomcontrol.h"
#include "app/screenwindows/gscreenbackbuffer.h"
#include "platform/drawdevice.h"
#include "platform/qt/commandtarget.h"
#include "screens/gscreenwindow.h"

class CKeyForwardingButton;
class gforwardedKeyEvent;
class gscreen;
class gscreenViewHost;

class CPopupScreenDialog : public QDialog,
                           public gscreenWindow,
                           public gdefaultControlHost,
                           public platform::CommandTarget {
public:
    // host routes the commands this window does not handle and runs the register dialogs.
    CPopupScreenDialog(gscreen& screen, gscreenViewHost& host, QWidget* parent = nullptr);
    ~CPopupScreenDialog() override;

    // Opens the window (sizes it, places the buttons, attaches the screen), runs it until it
    // ends and detaches the screen; answers the dialog's result.
    int DoModal();
    // What opening does before the window is shown; DoModal calls it.
    void initDialog();
    // The screen chosen by View Next Alarm, or null.
    gscreen* nextScreen() const noexcept { return m_next; }
    gscreen& screen() const noexcept { return m_screen; }
    // Whether the window has let go of its screen (stationClosing), which may be gone.
    bool screenGone() const noexcept { return m_screenGone; }

    // The margin around the screen's drawing area, in pixels.
    QPoint margin() const noexcept { return m_margin; }
    bool hasAcknowledgeButton() const noexcept { return m_hasAcknowledge; }
    CKeyForwardingButton* okButton() const noexcept { return m_ok; }
    CKeyForwardingButton* acknowledgeButton() const noexcept { return m_acknowledge; }
    const QImage& backBuffer() const noexcept { return m_back.image(); }
    platform::DrawColor backgroundColor() const;

    // The open popups, oldest first (user-interface thread only).
    static const std::vector<CPopupScreenDialog*>& openPopups();
    // Shows and hides the control buttons for the screen's user as it is now.
    void refreshControls();

    // The station of the screen closes, or its connection ends: the window ends, and
    // touches the screen no more (it may be gone before the window's loop returns).
    void stationClosing();
    // Enter: operates the default control when its screen's user may; the window stays.
    void onOK();
    // Enables Acknowledge exactly when the user may acknowledge now.
    void updateAcknowledgeButton();
    void onNextAlarm();
    // The context menu for a point of the client area.
    void openContextMenu(QPoint client);
    void openKeyboardContextMenu();

    void repaintDirtyRects(const gdirtyRectList& list);

    // gdefaultControlHost
    void setDefaultControl(gindControl& control) override;
    gindControl* defaultControl() const noexcept { return m_default; }

    // CommandTarget
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

    // gscreenWindow
    void postDirtyRects(std::unique_ptr<gdirtyRectList> list) override;
    void redrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void redrawWhole() override;
    void setVisible(bool visible) override;
    void setRedraw(bool on) override;
    bool isScreenView() const override { return false; }
    void activate() override;
    std::unique_ptr<gcontrolButton> createButton(gindControl& control, int32_t left, int32_t top, int32_t right,
                                                 int32_t bottom, bool visible) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // A key or menu request that a focused child offers first; true when taken.
    bool onChildKey(const gforwardedKeyEvent& key);

    gscreen& m_screen;
    gscreenViewHost& m_host;
    gindControl* m_default = nullptr;
    gscreen* m_next = nullptr;
    QPoint m_margin;
    bool m_hasAcknowledge = false;
    bool m_initialised = false;
    bool m_screenGone = false;
    CKeyForwardingButton* m_ok = nullptr;
    CKeyForwardingButton* m_acknowledge = nullptr;
    gscreenBackBuffer m_back;
};

// Shows the screen in a popup window until it closes; answers the screen to show next, or
// null. A screen that a window shows already gets no second one.
gscreen* grunPopupScreen(gscreen& screen, gscreenViewHost& host);
