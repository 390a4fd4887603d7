// The remote station status window: a child window of the main frame that lists the local
// station and every remote station, each with a picture telling whether it is reachable and
// whether it has alarms nobody acknowledged. Double click or Enter shows that station's next
// screen with unacknowledged alarms. At most one such window exists.
#pragma once

#include <QListWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/cchildframe.h"
#include "platform/qt/commandtarget.h"

class CMainFrame;
class gremoteConnection;

class CNetworkList : public QListWidget {
public:
    enum class picture { unreachable = 0, quiet = 1, alarm = 2 };
    static constexpr int redrawIntervalMs = 100;
    // The line's layout: its least height, the text's and the picture's distance from the
    // left, and the least width given to the names.
    static constexpr int leastLineHeight = 18;
    static constexpr int textOffset = 31;
    static constexpr int pictureOffset = 5;
    static constexpr int leastNameWidth = 200;

    // stationOpen tells whether a local station is loaded.
    explicit CNetworkList(std::function<bool()> stationOpen, QWidget* parent = nullptr);

    // Rebuilds the lines: "<Local>" first, then the remote stations that are not closing, sorted.
    void fill();
    // Brings every line's picture and colour up to date with its station.
    void redraw();
    // The line's station: null for the local station.
    gremoteConnection* stationAt(int line) const;
    picture pictureAt(int line) const;
    // The picture the line shows since the last redraw.
    picture shownPicture(int line) const;
    // Shows the line's station's next screen with unacknowledged alarms, when it has one.
    void goToAlarms(int line);

    // Every line's height: the text's height and 2, at least leastLineHeight.
    int lineHeight() const;
    // The width the lines need: the text offset, the widest name (at least leastNameWidth)
    // and 2, as the last fill measured it.
    int horizontalExtent() const { return m_extent; }
    int totalHeight() const { return count() * lineHeight(); }
    // Whether the line's station is reachable (the line is drawn in the text colour).
    bool reachable(int line) const { return stateOf(line) == 0; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int stateOf(int line) const;

    std::function<bool()> m_stationOpen;
    // One per line, in line order; null for the local station. They keep the listed
    // connections alive until the next fill.
    std::vector<std::shared_ptr<gremoteConnection>> m_stations;
    int32_t m_lastChangeCount = 0;
    int m_extent = textOffset + leastNameWidth + 2;
    QTimer m_timer;
};

class CNetworkWindow : public CChildFrame, public platform::CommandTarget {
public:
    static constexpr const char* showValue = "ShowNetwork";

    // Opens the window in the frame, or closes it when it is open.
    static void toggle(CMainFrame& frame);
    static bool isOpen() { return s_open != nullptr; }
    static CNetworkWindow* openWindow() { return s_open; }
    // At the end of start-up: opens the window when it was open when the program last ended.
    static void readShowNetwork(CMainFrame& frame);
    // At shut-down: records whether the window is open, then closes it.
    static void writeShowNetwork();
    // Rebuilds the open window's lines after the station list changed.
    static void refreshList();

    CNetworkList* list() const { return m_list; }

    // Auto Size: the list's area becomes exactly what its lines need, the window staying
    // where it is. Offered while the window is minimised, or not maximised and of another size.
    bool autoSizeEnabled() const;
    void autoSize();
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, platform::CommandState& state) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit CNetworkWindow(CMainFrame& frame);
    ~CNetworkWindow() override;

    CNetworkList* m_list = nullptr;
    static CNetworkWindow* s_open;
};
