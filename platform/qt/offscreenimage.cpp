/*
 * Owns an RGB image and the painter and drawing device that draw straight into it.
 */
#include "platform/qt/offscreenimage.h"

#include <algorithm>

namespace platform {

// The comma expression fills the image before the painter opens on it; m_image is declared first,
// so it exists by then.
OffscreenImage::OffscreenImage(int32_t width, int32_t height, DrawColor background)
    : m_image(std::max(1, width), std::max(1, height), QImage::Format_RGB32),
      m_painter((m_image.fill(QColor(background.red, background.green, background.blue)), &m_image)),
      m_device(m_painter) {}

OffscreenImage::~OffscreenImage() { m_painter.end(); }

DrawColor OffscreenImage::pixel(int32_t x, int32_t y) const {
    const QRgb p = m_image.pixel(x, y);
    return DrawColor{uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))};
}

}  // namespace platform
