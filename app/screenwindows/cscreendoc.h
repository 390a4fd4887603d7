// CScreenDoc: the document of a screen window. Its "file" is a screen of a station: it gives
// the window its title, switches the window to another screen, and handles the commands that
// act on the screen — Acknowledge Alarms, Switch Screen, and the per-register commands of the
// context menu, enabled by the signed-on user's clearances.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/qt/commandtarget.h"
#include "station/greference.h"

class CScreenView;
class gscreen;
class gscreenViewHost;

class CScreenDoc : public platform::CommandTarget {
public:
    explicit CScreenDoc(gscreenViewHost& host);
    ~CScreenDoc() override;
    CScreenDoc(const CScreenDoc&) = delete;
    CScreenDoc& operator=(const CScreenDoc&) = delete;

    // Binds the screen: its station reference, and the title (the screen's TITLE, else its
    // name; for a remote station's screen the station's name and " - " before it).
    void setPathName(gscreen& screen);
    gscreen* getScreen() const noexcept { return m_screen; }
    const QString& title() const noexcept { return m_title; }
    const greference& station() const noexcept { return m_station; }
    gscreenViewHost& host() const noexcept { return m_host; }

    CScreenView* view() const noexcept { return m_view; }
    void setView(CScreenView* view) noexcept { m_view = view; }

    // Detaches the screen from its window (its control buttons go) and closes the window.
    void closeDocument();
    bool isClosed() const noexcept { return m_closed; }

    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

    // Shows the screen chosen in the screen bar: nothing when it is this one, the other
    // window when one shows it already, else this window switches to it.
    void onSwitchScreen();

    // The open screen documents, oldest first (user-interface thread only).
    static const std::vector<CScreenDoc*>& openDocuments();

private:
    gscreenViewHost& m_host;
    greference m_station;
    gscreen* m_screen = nullptr;
    QString m_title;
    CScreenView* m_view = nullptr;
    bool m_closed = false;
};
