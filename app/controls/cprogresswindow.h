// CProgressWindow: the progress bar of the Loading Station, Performance and Remote Station
// Details windows. With a range it draws the filled share as a lit cylinder in eight
// shades of the highlight colour; without one (range 0) it shows the position as a number
// followed by a text. It is also the Loading Station progress that the station loader
// drives, from whichever thread loads.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

#include "station/gstationloader.h"

// Hue, lightness and saturation, each on the scale 0 to hlsScale.
struct ghlsColor {
    int hue = 0;
    int lightness = 0;
    int saturation = 0;
    bool operator==(const ghlsColor&) const = default;
};
inline constexpr int hlsScale = 30000;
// The hue of a colour without saturation (a grey).
inline constexpr int hlsUndefinedHue = hlsScale * 2 / 3;

ghlsColor rgbToHls(QColor color);
QColor hlsToRgb(ghlsColor hls);

class CProgressWindow : public QWidget, public gloadingProgress {
public:
    // The window class under which dialogs name this control.
    static const char windowClass[];
    static constexpr unsigned initialRange = 100;
    static constexpr int shadeCount = 8;
    using shades_t = std::array<QColor, shadeCount>;

    // The eight shades of the bar for that highlight colour, top-left shade first.
    static shades_t makeShades(QColor highlight);

    explicit CProgressWindow(QWidget* parent = nullptr);

    // 0 switches to text mode. Callable from any thread (the loader's), as is setPosition;
    // the other members belong to the GUI thread.
    void setRange(uint32_t range) override;
    // Clamped to the range when there is one.
    void setPosition(uint32_t position) override;
    void setPositionAndRange(unsigned position, unsigned range);
    // The text shown after the position in text mode.
    void setText(const QString& text);
    void setText(uint32_t stringId);

    unsigned position() const noexcept { return m_position; }
    unsigned range() const noexcept { return m_range; }
    const QString& text() const noexcept { return m_text; }
    // The width of the filled part in pixels, -1 in text mode.
    int filledWidth() const noexcept { return m_filledWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Recomputes the filled width; repaints at once when it changed or, in text mode, when
    // the position or the text did.
    void updateFill(bool shownTextChanged);
    void updatePalette();
    bool onOwnThread() const;

    QColor m_shadesMadeFrom;  // invalid before the first painting
    int m_barWidth = 0;
    int m_filledWidth = 0;
    unsigned m_position = 0;
    unsigned m_range = initialRange;
    QString m_text;
    int m_textHeight = 0;
    shades_t m_shades;
};
