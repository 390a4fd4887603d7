// The Remote Station Details dialog: one remote station's computers in the order its
// connection tries them, the one it is connected to or trying marked, those tried without
// success in red, and a line of text with a progress bar telling whether the station is
// disconnected, connecting, receiving its station or connected. It follows the connection
// every 100 ms.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <array>
#include <memory>

#include "net/gremoteconnection.h"

class QLabel;
class CProgressWindow;

// The station's computers; lines cannot be selected.
class CRemoteComputerList : public QListWidget {
public:
    explicit CRemoteComputerList(QWidget* parent = nullptr);

    // The connection's computer names, in its order.
    void fill(gremoteConnection& connection);
    // The computer connected to (connected) or being tried; -1 for none. Redraws when either
    // changed.
    void setCurrent(int index, bool connected);

    int currentIndex() const { return m_current; }
    bool hasMarker(int line) const;

private:
    void redraw();

    int m_current = -1;
    bool m_connected = false;
};

class CRemoteStationDetailsDialog : public QDialog {
public:
    enum class message { disconnected = 0, connecting = 1, receiving = 2, connected = 3 };
    static constexpr int pollIntervalMs = 100;

    // Keeps the connection alive while the dialog is open.
    CRemoteStationDetailsDialog(std::shared_ptr<gremoteConnection> connection, QWidget* parent = nullptr);

    // Brings the marks, the text and the bar up to date with the connection's status.
    void timerStep();

    message shownMessage() const { return m_messageShown; }
    bool progressShown() const { return m_progressShown; }

    CRemoteComputerList* computers = nullptr;
    QLabel* status = nullptr;
    CProgressWindow* progress = nullptr;

private:
    void showStatus(message m, bool withProgress);

    std::shared_ptr<gremoteConnection> m_connection;
    std::array<QString, 4> m_messages;
    gremoteConnection::status m_last{-1, -1, 0, 0};
    bool m_progressShown = false;
    message m_messageShown = message::disconnected;
    QTimer m_timer;
};
