// CLogWindow: the newest lines of the event log on screen. A ring of a fixed number of
// lines (the per-user setting LogWindowSize); each line's date-and-time prefix is drawn in
// aligned character cells and its message in the colour and weight of its log kind. A new
// line always brings itself into view. The window is drawn by hand: the ring, its order
// and the grey area past its capacity are what the operator reads.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QString>
#include <memory>
#include <vector>

#include "app/controls/glogline.h"
#include "foundation/gstr.h"

class CLogWindow : public QAbstractScrollArea {
public:
    static constexpr int defaultLineLimit = 100;
    static constexpr int smallestLineLimit = 1;
    static constexpr int largestLineLimit = 400;
    static constexpr int kindCount = 14;
    // Where the capacity is kept: per user, section Settings.
    static const char lineLimitSection[];
    static const char lineLimitValue[];

    // Reads the capacity from the per-user settings (a stored value outside 1 to 400 is
    // brought to the nearer end).
    explicit CLogWindow(QWidget* parent = nullptr);
    ~CLogWindow() override;

    // Adds one line of the event log: the date-and-time text and " - ", then the message.
    // A kind outside 0 to 13 is shown as kind 0. GUI thread only.
    void addLine(const gstr& text, int kind);
    // Adds lines oldest first, as addLine one by one would, and draws once: a flood of lines
    // costs the lines the window keeps, never a drawing each.
    void addLines(const std::vector<glogLine>& lines);

    int getLineLimit() const { return m_capacity; }
    // Changes the capacity at once, keeping the newest lines, and stores it. The caller
    // checks the range; a value outside 1 to 400 is brought to the nearer end.
    void setLineLimit(int lines);

    // What the window holds, oldest first: the message part of each line.
    int lineCount() const { return m_used; }
    QString lineText(int index) const;
    int lineKind(int index) const;
    int lineHeight() const { return m_lineHeight; }
    int prefixWidth() const { return m_prefixWidth; }

    // The colour a kind's message is drawn in (window text for kinds 0 and 4) and whether
    // it is bold.
    QColor kindColour(int kind) const;
    static bool kindIsBold(int kind);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct line {
        QString prefix;
        QString message;
        int kind = 0;
        int width = 0;  // prefix + message in the kind's font + 4, pixels
    };

    void measurePrefix();
    std::unique_ptr<line> makeLine(const gstr& text, int kind) const;
    void updateScrollBars();
    // Puts a line in the ring, drawing nothing; true when the ring was full.
    bool store(const gstr& text, int kind);
    // Brings the view to the left edge and the newest line.
    void showNewest();
    void drawLine(QPainter& painter, const line& record, int y) const;
    void eraseBackground(QPainter& painter, const QRect& clip) const;
    int horizontalOffset() const;
    int verticalOffset() const;
    const line* lineAt(int index) const;

    QFont m_font;
    QFont m_boldFont;
    std::vector<int> m_cells;  // the width of each character cell of the prefix
    int m_prefixLength = 0;    // characters of the date-and-time text and " - "
    int m_prefixWidth = 0;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_widest = 0;
    bool m_layoutBusy = false;
    std::vector<std::unique_ptr<line>> m_ring;
    int m_capacity = 0;
    int m_head = 0;
    int m_used = 0;
};
