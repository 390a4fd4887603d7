// An off-screen drawing target: an RGB image with a painter and a drawing device on it.
// Repaints go through one before they reach the window, and tests read its pixels.
#pragma once

#include <QImage>
#include <QPainter>

#include "platform/qt/qtdrawdevice.h"

namespace platform {

class OffscreenImage {
public:
    // Width and height are clamped to at least 1.
    OffscreenImage(int32_t width, int32_t height, DrawColor background = DrawColor{255, 255, 255});
    ~OffscreenImage();
    OffscreenImage(const OffscreenImage&) = delete;
    OffscreenImage& operator=(const OffscreenImage&) = delete;

    DrawDevice& device() noexcept { return m_device; }
    QPainter& painter() noexcept { return m_painter; }
    // The image drawn so far (the painter draws into it directly).
    const QImage& image() const noexcept { return m_image; }
    DrawColor pixel(int32_t x, int32_t y) const;

private:
    QImage m_image;
    QPainter m_painter;
    QtDrawDevice m_device;
};

}  // namespace platform
