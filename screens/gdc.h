// gdc: the drawing context handed to every screen object's draw operation. It wraps a
// drawing device and the region being repainted, and remembers the first pen, brush and
// font it replaced so that it can put them back, however many objects drew in between.
// Rectangles are screen rectangles with both edges inclusive.
#pragma once

#include <cstdint>

#include "foundation/grect.h"
#include "platform/drawdevice.h"
#include "screens/gtextstyle.h"

class gcolor;
class gimage;
class gstr;

// The brush part of a fill style: the brush and the two palette-relative colours a
// pattern is painted in (foreground for 0 bits, background for 1 bits).
struct gbrushSpec {
    // The brush of a mono pattern (0..21) in the two colours.
    void init(int32_t patternIndex, const gcolor& foregroundColour, const gcolor& backgroundColour);

    const platform::DrawBrush* brush = nullptr;
    uint32_t foreground = 0;
    uint32_t background = 0;
};

class gdc {
public:
    // Neither the device nor the region is owned; a null region repaints everything.
    explicit gdc(platform::DrawDevice& device, const platform::DrawRegion* clip = nullptr) noexcept
        : m_clip(clip), m_device(device) {}
    ~gdc() { restoreObjects(); }
    gdc(const gdc&) = delete;
    gdc& operator=(const gdc&) = delete;

    platform::DrawDevice& device() noexcept { return m_device; }
    const platform::DrawRegion* clipRegion() const noexcept { return m_clip; }
    // The format flags of the text style selected last.
    uint32_t textFormat() const noexcept { return m_textFormat; }

    // Puts back the pen, brush and font that the first selections replaced.
    void restoreObjects() noexcept;
    // 1 when the rectangle touches the repaint region (always without one).
    int rectVisible(const grect& r) const noexcept;

    // The selections leave the background transparent for pens and text, so gaps of
    // dashed lines and the space between letters keep what is underneath.
    void selectPen(const platform::DrawPen* pen);
    void selectFill(const gbrushSpec& fill);
    void selectTextStyle(const gtextStyle& style);

    // A line from (x1, y1) to (x2, y2).
    void drawLine(const grect& line);
    // A cubic curve from first's point (x1, y1) to second's point, with first's control
    // point (x2, y2) and then second's.
    void drawBezier(const grect& first, const grect& second);
    // The background of a control: the screen colour when asked for and set, else the
    // window colour when the screen colour was asked for, else the button face.
    void fillBackground(const grect& r, int useScreenColour, const gcolor& screenColour);
    // A raised push button with its caption centred; a null caption draws the frame only.
    void drawButton(const grect& r, const gstr& caption);
    // The panel frames 1..9 of 3-D rectangles; other types draw nothing.
    void drawFrame(const grect& r, int32_t type);
    // A picture whose image rectangle's left and top are its offset from (x, y); where
    // the picture has a mask, transparent pixels leave the background as it was.
    void blitImage(int32_t x, int32_t y, const gimage& image, const grect& imageRect);

    // The device rectangle of a screen rectangle: corners ordered, right and bottom + 1.
    static platform::DrawRect exclusive(const grect& r) noexcept;

private:
    void fillSystemColour(const platform::DrawRect& r, platform::SystemColor which);
    void drawEdge(const platform::DrawRect& r, uint32_t edge, bool soft);

    const platform::DrawRegion* m_clip;
    platform::DrawDevice& m_device;
    uint32_t m_textFormat = 0;
    bool m_penSaved = false;
    bool m_fillSaved = false;
    bool m_textSaved = false;
    const platform::DrawPen* m_savedPen = nullptr;
    const platform::DrawBrush* m_savedFill = nullptr;
    const platform::DrawFont* m_savedFont = nullptr;
};
