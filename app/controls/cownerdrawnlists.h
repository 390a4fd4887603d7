// The owner-drawn list and combo controls that several windows share:
// - CWideComboBox drops down a list wide enough for its longest entry;
// - CScreenChooser lists the screens of one station and writes a screen that has an
//   unacknowledged alarm in red;
// - CMarkedTextListBox shows a text one line per item in a fixed-pitch font and marks one
//   place in it with a red line and a caret.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QListWidget>
#include <cstdint>
#include <mutex>

#include "foundation/gstr.h"
#include "station/greference.h"

class gscreen;
class gscreenConnection;

class CWideComboBox : public QComboBox {
public:
    explicit CWideComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

    // The width the list dropped down last: the widest entry, a scroll bar and 5 pixels;
    // 0 for an empty list (as wide as the control).
    int droppedWidth() const { return m_droppedWidth; }
    void showPopup() override;

private:
    int m_droppedWidth = 0;
};

class CScreenChooser : public CWideComboBox {
public:
    // The alarm state drawn last is not known.
    static constexpr int alarmUnknown = -1;

    explicit CScreenChooser(QWidget* parent = nullptr);

    // Lists the in-menu screens of that screen's station, by title (else by name), and
    // selects it.
    void fill(gscreen& screen);
    // Forgets the station and removes every entry.
    void clear();
    // The station's screens are about to go (its connection ended, or it closes): forgets
    // them when they are the ones listed. station null: the local station.
    void forgetStation(const gscreenConnection* station);
    // At every idle update: repaints when the selected screen's alarm state is no longer
    // the one drawn.
    void refreshAlarmColour();

    // The screen of an entry; null for none, and for every entry once the station it was
    // filled from has gone or been received anew (its screens may be gone with it). A
    // remote station's screen is valid while the caller holds that station's lock.
    gscreen* screenAt(int index) const;
    // The remote station listed (null: the local station or none), and its lock, held while
    // an entry's screen is used (an empty lock for the local station).
    gscreenConnection* station() const { return m_station; }
    std::unique_lock<std::recursive_mutex> lockStation() const;
    // The alarm state drawn last (alarmUnknown after a fill, a clear, a choice or a change).
    int lastAlarmState() const { return m_lastAlarm; }
    bool hasStation() const { return m_filled; }
    // The text colour of an entry not selected: red with an unacknowledged alarm.
    QColor textColour(gscreen& screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Whether the screen has an unacknowledged alarm.
    virtual int screenHasAlarm(gscreen& screen);

private:
    // Whether the entries still name the screens they were filled with.
    bool entriesCurrent() const;
    // Whether the selected screen has an unacknowledged alarm: 1 or 0, alarmUnknown when
    // nothing valid is selected. Under the station's lock.
    int selectedAlarmState();

    bool m_filled = false;
    gscreenConnection* m_station = nullptr;  // null: the local station
    // The station the entries came from, as it was then: it keeps a remote connection
    // alive and tells a station received anew (or reloaded) from the one listed.
    greference m_reference;
    // For the local station: the count of station changes (loads and closes) at the fill.
    int32_t m_localStationChanges = 0;
    int m_lastAlarm = alarmUnknown;
};

class CMarkedTextListBox : public QListWidget {
public:
    explicit CMarkedTextListBox(QWidget* parent = nullptr);

    // Shows the text one line per item and marks the place mark (a character offset).
    void setText(const gstr& text, int32_t mark);

    int markedLine() const { return m_markedLine; }
    int caretX() const { return m_caretX; }
    int itemHeight() const { return m_itemHeight; }
    int horizontalExtent() const { return m_extent; }
    const QFont& fixedFont() const { return m_font; }

protected:
    void updateGeometries() override;

private:
    QFont m_font;
    int m_caretX = 0;
    int m_markedLine = 0;
    int m_itemHeight = 0;
    int m_extent = 0;
    friend class markedLineDelegate;
};
