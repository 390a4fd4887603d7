// CPortDiagnosticsView: the data capture window's view of one port: every command sent and
// reply received as coloured text lines, newest at the bottom. The lines, the selection and
// the polling state live in the port; the view draws and drives them. Blocks of lines reach
// it from the port's threads through the port's capture channel.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "app/controls/gfileaway.h"
#include "app/controls/gprintsystem.h"
#include "devices/gcapturechannel.h"
#include "resources/stringids.h"

class QAction;
class QMenu;
class QPrinter;
class gcaptureRing;
class jserialPort;

class CPortDiagnosticsView : public QAbstractScrollArea, public gcaptureWindow {
public:
    static constexpr int32_t ringLines = 20000;
    static constexpr int contentMargin = 4;
    static constexpr int dragPeriodMs = 10;
    static constexpr int menuOffset = 5;
    // The view opens wide enough for a line of this many characters, and this many lines high.
    static constexpr int shownColumns = 80;
    static constexpr int shownLines = 24;

    // The commands of the window; the ids are the menu's and the accelerators', and their
    // prompts are the string table's entries of the same ids.
    enum command : uint32_t {
        commandClearData = ::commandClearData,
        commandCopy = ::commandCopy,
        commandSelectAll = ::commandSelectAll,
        commandShowHex = ::commandShowHex,
        commandShowText = ::commandShowText,
        commandStartCapture = ::commandStartCapture,
        commandStopCapture = ::commandStopCapture,
        commandSuspend = ::commandSuspendPolling,
        commandResume = ::commandResumePolling,
        commandSendOne = ::commandSendOneCommand,
        commandSaveAs = ::commandSaveAs,
        commandSaveSelection = ::commandSaveSelection,
        commandPrint = ::commandPrintCapture,
    };

    explicit CPortDiagnosticsView(jserialPort& port, QWidget* parent = nullptr);
    ~CPortDiagnosticsView() override;

    QSize sizeHint() const override;
    // The width of a character's place on a line.
    int charWidth() const { return m_charWidth; }

    // The action of a command (the frame puts them in its menu and tool bar).
    QAction* action(uint32_t id) const;
    // The pop-up menu's item of a command: the same command under the pop-up's own caption;
    // null for a command the pop-up does not offer.
    QAction* popupAction(uint32_t id) const;
    // A new pop-up menu of the view's commands, as the right button or the keyboard opens it.
    std::unique_ptr<QMenu> contextMenu();
    // Enables and checks the commands by the port's state.
    void updateCommands();
    // Runs a command if it is enabled; false when it is not.
    bool runCommand(uint32_t id);
    // Prints every line, or the selected ones only.
    void printTo(QPrinter& printer, bool selectionOnly);
    // Prints the lines' texts in the font, on any thread; whether the printer took the painter.
    static bool printLines(QPrinter& printer, const QStringList& lines, const QFont& font);
    // Writes every line or the selected ones to a file the user names, away from the
    // window's thread (the write ends later); false when cancelled.
    bool saveLines(bool selectionOnly);

    jserialPort& port() { return m_port; }
    // The saving and printing's file work and questions to the printing system (tests
    // shorten their bounds).
    gfileAway& fileAway() { return m_fileAway; }
    gprintAsker& printAsker() { return m_printAsker; }
    int lineHeight() const { return m_lineHeight; }
    int characterWidth() const { return m_charWidth; }
    int firstVisibleLine() const;
    int visibleLines() const;
    // The colour of a segment kind, and of a line's background by its first kind.
    static QColor segmentColour(int32_t kind, const QPalette& palette);
    static QColor lineBackground(int32_t firstKind, const QPalette& palette);

    // gcaptureWindow (any thread, under the channel's window mutex).
    void postCapture(std::unique_ptr<gcaptureBlock> lines, int32_t count) override;
    void postClose() override;
    bool onWindowThread() const override;
    void closeNow() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int, int) override { viewport()->update(); }

private:
    // The print box for the printer the printing system answered with, then the pages.
    void printAsked(const std::shared_ptr<QPrinter>& printer);
    QStringList printedLines(bool selectionOnly) const;
    static QFont printerFont();

    void takeBlock();
    void updateRanges();
    void moveFocusBy(bool shift, int32_t delta);
    void dragStep(const QPoint& p, bool fromTimer);
    void copySelection();
    void addAction(uint32_t id, const char* text, QKeySequence key);
    void addPopupAction(uint32_t id, const char* caption);

    jserialPort& m_port;
    // The port's lines and their selection, which this window draws and edits.
    gcaptureRing& m_ring;
    int m_charWidth = 8;
    int m_lineHeight = 16;
    int m_visibleRows = 1;  // whole lines in the area the bars leave, as the bars were last decided
    bool m_dragging = false;
    bool m_dragScrolling = false;
    QBasicTimer m_dragTimer;
    std::map<uint32_t, QAction*> m_actions;
    std::map<uint32_t, QAction*> m_popupActions;
    std::mutex m_queueMutex;
    std::deque<std::unique_ptr<gcaptureBlock>> m_queue;  // under m_queueMutex
    // Saving and PDF files, away from the window's thread.
    gfileAway m_fileAway;
    gprintAsker m_printAsker;
};
