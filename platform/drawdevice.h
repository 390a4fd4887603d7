// The drawing device: what the screens' drawing context draws through. It keeps the
// state of a classic 2-D device (selected pen, brush and font, text and background
// colours, background mode, current position, clip) and offers just the primitives the
// screens need. The GUI layer implements it over its painter; the core never sees that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DrawColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const DrawColor&) const = default;
};

// A rectangle of device pixels; right and bottom are outside it.
struct DrawRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool isEmpty() const noexcept { return right <= left || bottom <= top; }
    bool operator==(const DrawRect&) const = default;
};

struct DrawPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// A clip or repaint region: the union of its rectangles.
struct DrawRegion {
    std::vector<DrawRect> rects;
    bool intersects(const DrawRect& r) const noexcept {
        for (const DrawRect& a : rects) {
            if (a.left < r.right && r.left < a.right && a.top < r.bottom && r.top < a.bottom &&
                !a.isEmpty() && !r.isEmpty()) {
                return true;
            }
        }
        return false;
    }
};

// A pen: always drawn with round caps and round joins. An empty dash list is a solid
// line; otherwise the entries alternate dash and gap lengths in pixels.
struct DrawPen {
    DrawColor color;
    int32_t width = 1;
    std::vector<int32_t> dashes;
};

// A brush. A mono pattern is 8 rows of 8 pixels (most significant bit leftmost) painted
// in the device's text colour where a bit is 0 and in its background colour where it is
// 1; a colour pattern carries its own pixels (width × height, top row first). A hollow
// brush paints nothing.
struct DrawBrush {
    enum class Kind { solid, monoPattern, colorPattern, hollow };
    Kind kind = Kind::solid;
    DrawColor color;                       // solid
    uint8_t rows[8] = {};                  // monoPattern
    int32_t patternWidth = 0;              // colorPattern
    int32_t patternHeight = 0;
    std::vector<DrawColor> patternPixels;
};

// A font. Height follows the classic convention: negative is the character height in
// pixels, positive the cell height (ascent + descent), 0 a default size. Weight 400 is
// normal, 700 bold.
struct DrawFont {
    std::string family;   // the typeface name
    int32_t height = 0;
    int32_t weight = 400;
    bool italic = false;
};

// Text format flags; the values are the classic ones, so stored formats pass through.
namespace textFormat {
constexpr uint32_t left = 0x0;
constexpr uint32_t center = 0x1;
constexpr uint32_t right = 0x2;
constexpr uint32_t vcenter = 0x4;        // with singleLine only
constexpr uint32_t bottom = 0x8;         // with singleLine only
constexpr uint32_t wordBreak = 0x10;
constexpr uint32_t singleLine = 0x20;
constexpr uint32_t expandTabs = 0x40;
constexpr uint32_t noPrefix = 0x800;     // without it "&x" underlines x and "&&" is "&"
}  // namespace textFormat

// The colours of the user interface that controls are drawn in.
enum class SystemColor {
    window,         // the background of edit fields and lists
    windowText,
    buttonFace,
    buttonText,
    highlight3d,    // the lit edge of raised controls
    light3d,
    shadow3d,
    darkShadow3d,
};

// An 8-bit picture: each pixel indexes the colour table. The optional mask has one bit
// per pixel (most significant bit leftmost), 1 where the picture is transparent.
struct IndexedImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;                  // bytes per pixel row, a multiple of 4
    std::vector<uint8_t> pixels;         // stride × height, top row first
    std::vector<DrawColor> colors;       // at most 256
    int32_t maskStride = 0;              // bytes per mask row, a multiple of 4
    std::vector<uint8_t> mask;           // maskStride × height, or empty: no mask

    bool hasMask() const noexcept { return !mask.empty(); }
    uint8_t index(int32_t x, int32_t y) const noexcept { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
    bool transparent(int32_t x, int32_t y) const noexcept {
        return hasMask() && ((mask[size_t(y) * size_t(maskStride) + size_t(x) / 8] >> (7 - (x & 7))) & 1) != 0;
    }
};

// How a blit combines the source with what is already there.
enum class RasterOp {
    copy,   // the source replaces the target
    and_,   // target = target AND source
    xor_,   // target = target XOR source
};

// Which plane of an indexed image a blit takes: its colours, or its mask as black (0
// bits, opaque) and white (1 bits, transparent).
enum class ImagePlane { colors, mask };

class DrawDevice {
public:
    virtual ~DrawDevice() = default;

    // Selection. Each returns the object it replaced; null stands for the device's own
    // default (a black solid pen 1 pixel wide, a white solid brush, the user-interface
    // font). Selected objects are not owned and must outlive their selection.
    virtual const DrawPen* selectPen(const DrawPen* pen) = 0;
    virtual const DrawBrush* selectBrush(const DrawBrush* brush) = 0;
    virtual const DrawFont* selectFont(const DrawFont* font) = 0;

    // Text colour, background colour (mono patterns, opaque text) and background mode;
    // each returns the old value. The mode starts opaque.
    virtual DrawColor setTextColor(DrawColor color) = 0;
    virtual DrawColor setBackgroundColor(DrawColor color) = 0;
    virtual bool setTransparentBackground(bool transparent) = 0;

    virtual DrawColor systemColor(SystemColor which) const = 0;

    // Lines with the selected pen, from the current position.
    virtual void moveTo(int32_t x, int32_t y) = 0;
    virtual void lineTo(int32_t x, int32_t y) = 0;
    // A cubic Bezier curve from the current position; the current position becomes end.
    virtual void bezierTo(DrawPoint control1, DrawPoint control2, DrawPoint end) = 0;
    virtual void polyline(const std::vector<DrawPoint>& points) = 0;

    // Outlined with the pen and filled with the brush; the outline runs through the
    // pixels just inside the rectangle (the last column and row are right - 1, bottom - 1).
    virtual void rectangle(const DrawRect& r) = 0;
    virtual void ellipse(const DrawRect& r) = 0;
    // Alternate (even-odd) filling.
    virtual void polygon(const std::vector<DrawPoint>& points) = 0;

    // Fills every pixel of the rectangle with the brush; no outline.
    virtual void fillRect(const DrawRect& r, const DrawBrush& brush) = 0;

    // Text (bytes in the Latin-1 character set) in the rectangle with the selected font
    // and text colour; measureText answers the rectangle the text would take: same left
    // and top, its width limited by the rectangle's when words break.
    virtual void drawText(const DrawRect& r, std::string_view text, uint32_t format) = 0;
    virtual DrawRect measureText(const DrawRect& r, std::string_view text, uint32_t format) = 0;
    // The selected font's ascent in pixels: how far its baseline lies below the top of a
    // line of text.
    virtual int32_t textAscent() = 0;

    // Clipping. clipRegion answers false when nothing is clipped; setClipRegion with
    // null removes the clip.
    virtual bool clipRegion(DrawRegion& out) const = 0;
    virtual void setClipRegion(const DrawRegion* region) = 0;
    virtual void intersectClipRect(const DrawRect& r) = 0;

    // Copies w × h pixels from (0, 0) of the image plane to (x, y) with the raster
    // operation; parts outside the image are not drawn.
    virtual void blit(int32_t x, int32_t y, int32_t w, int32_t h, const IndexedImage& image, ImagePlane plane,
                      RasterOp op) = 0;
};

}  // namespace platform
