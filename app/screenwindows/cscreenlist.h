// CScreenList: the list of a station's screens that are listed in the menu, from which the
// operator opens one. Screens with an unacknowledged alarm are written in red, screens that a
// window shows carry a small window picture; a station that is not connected or has no
// screens shows a grey message instead. A timer keeps the list current: it redraws when the
// station changed and fills itself again when a remote station was received anew.
#pragma once

#include <QImage>
#include <QListWidget>
#include <cstdint>

#include "station/greference.h"

class QFocusEvent;
class QPaintEvent;
class QTimerEvent;
class gscreen;
class gscreenConnection;

// The remote station's screens behind a station reference's connection.
class gscreenListStations {
public:
    virtual ~gscreenListStations() = default;
    // The screens' side of the connection, or null when it has none.
    virtual gscreenConnection* screensOf(gstationConnection& connection) = 0;
};

class CScreenList : public QListWidget {
public:
    // stations may be null: then every remote station counts as not connected.
    explicit CScreenList(gscreenListStations* stations = nullptr, QWidget* parent = nullptr);
    ~CScreenList() override;

    // Lists the station's screens (a null target: no station); true when it lists any.
    bool fill(gstationConnection* station);
    // Shows the chosen screen; false when nothing was opened (no station, no screen chosen,
    // or a remote station received anew since the list was filled, which is then redrawn).
    bool openSelected();
    // Whether the list's screens may belong to an earlier copy of its remote station.
    bool isStale() const;
    // What the dialog's timer does: redraw after a change of the station, refill when stale.
    void refresh();

    int itemHeight() const noexcept { return m_itemHeight; }
    int textOffset() const noexcept { return m_textOffset; }
    // The width the entries need: the text offset, the widest text and 2 pixels.
    int extent() const noexcept { return m_extent; }
    // The screen of an entry, or null for a message.
    static gscreen* screenOf(const QListWidgetItem* item);
    // Draws one entry as the list shows it; the focused entry carries the focus mark.
    void drawItem(QPainter& painter, const QRect& rect, const QListWidgetItem* item, bool selected,
                  bool focused = false) const;

protected:
    void timerEvent(QTimerEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    // 0 up, 1 not connected, 2 closing; the caller holds the station's lock.
    int stationState() const;
    gscreenConnection* remoteScreens() const;
    void showMessage(uint32_t stringId);
    int32_t currentChangeCounter() const;
    // Where the focus mark of a list without entries goes: the first entry's place.
    QRect emptyFocusRect() const;

    gscreenListStations* m_stations;
    greference m_station;
    QImage m_icon;
    int m_itemHeight = 0;
    int m_iconOffset = 0;
    int m_textOffset = 0;
    int m_extent = 0;
};
