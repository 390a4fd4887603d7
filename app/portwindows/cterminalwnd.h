// CTerminalWnd: the terminal's text window on a serial port. What the device sends appears
// as text, 80 columns by 25 visible rows over a store of 500 lines; what the operator types
// or pastes is written to the port by a thread of its own (gterminalTyping), never by the
// window's: the window reads the line every 25 ms, and shows then what the line took, while
// the port's polling is grabbed away by the terminal's thread.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <memory>

#include "devices/gterminaltext.h"

class jserialPort;

class CTerminalWnd : public QAbstractScrollArea, private gterminalWindow {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    static constexpr int storedLines = 500;
    static constexpr int leftMargin = 2;
    static constexpr int pageStep = rows - 1;
    static constexpr int readPeriodMs = 25;
    static constexpr int dragPeriodMs = 10;

    // typing writes what is typed (the terminal's thread makes it, to wait for its end before
    // it hands the line back); without one the window makes its own.
    explicit CTerminalWnd(jserialPort& port, QWidget* parent = nullptr,
                          std::shared_ptr<gterminalTyping> typing = nullptr);
    ~CTerminalWnd() override;

    void setLocalEcho(bool on) { m_text->setLocalEcho(on); }
    void setLineMode(bool on);
    bool lineMode() const { return m_lineMode; }
    // Sends the text and a carriage return, as if typed.
    void sendLine(const QString& text);
    QSize requiredSize() const;

    // Clipboard and selection commands (the context menu and Ctrl+A, C, V).
    void copy();
    void paste();
    void selectAll();
    bool canPaste() const;

    gterminalText& text() { return *m_text; }
    int firstVisibleLine() const;
    int lineHeight() const { return m_lineHeight; }
    int characterWidth() const { return m_charWidth; }
    // Takes what the port has received now, and shows what the line took of the typing (the
    // timer does it every 25 ms).
    void takeInput();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab is the window's own key
    void scrollContentsBy(int, int) override { viewport()->update(); }

private:
    void redrawLine(int32_t line, int32_t fromColumn) override;
    void type(const QByteArray& bytes);
    void afterText(bool shown, int32_t dropped, bool wasAtEnd);
    void updateRange();
    void dragStep(const QPoint& p, bool fromTimer);
    bool atLastPage() const;
    void moveDialogFocus(bool next);
    // The menu of Copy, Paste and Select All at a point of the screen.
    void showContextMenu(const QPoint& at);

    std::unique_ptr<gterminalText> m_text;
    std::shared_ptr<gterminalTyping> m_typing;
    int m_charWidth = 8;
    int m_lineHeight = 16;
    bool m_lineMode = false;
    bool m_dragScrolling = false;
    bool m_dragging = false;
    bool m_byLines = false;
    QBasicTimer m_readTimer;
    QBasicTimer m_dragTimer;
};
