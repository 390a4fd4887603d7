/*
 * Turns a command number into an icon by painting on a fresh transparent pixmap. gcaptureToolImage
 * picks one draw function per command, and each sets the pen, brush or font it needs, so none
 * relies on another's painter state. Coordinates are absolute pixels within gcaptureToolImageSize,
 * so another size there would need every shape placed anew.
 */
#include "app/portwindows/capturetoolimages.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include "app/portwindows/cportdiagnosticsview.h"

namespace {

const QColor ink(0x00, 0x00, 0x00);
const QColor paper(0xFF, 0xFF, 0xFF);
const QColor shade(0x80, 0x80, 0x80);
const QColor face(0xC0, 0xC0, 0xC0);
const QColor diskBlue(0x00, 0x00, 0x80);
const QColor go(0x00, 0x80, 0x00);
const QColor recording(0xC0, 0x00, 0x00);
const QColor pauseBlue(0x00, 0x40, 0xC0);
// The pixel size of the letters of the text and hex buttons.
constexpr int letterPixels = 9;

void drawDisk(QPainter& p) {
    p.fillRect(1, 1, 14, 13, diskBlue);
    p.fillRect(4, 1, 8, 5, paper);          // the label
    p.fillRect(5, 9, 6, 5, face);           // the shutter
    p.fillRect(9, 10, 1, 3, diskBlue);
}

void drawPrinter(QPainter& p) {
    p.setPen(ink);
    p.fillRect(4, 1, 8, 6, paper);           // the sheet going in
    // A one-pixel pen makes drawRect cover one pixel more each way than its arguments: 7 by 5 here
    // outlines the 8 by 6 fill exactly.
    p.drawRect(4, 1, 7, 5);
    p.fillRect(1, 6, 14, 6, face);           // the body
    p.drawRect(1, 6, 13, 5);
    p.fillRect(3, 12, 10, 2, paper);         // the sheet coming out
    p.fillRect(11, 8, 2, 1, go);             // the lamp
}

void drawSheets(QPainter& p) {
    p.setPen(ink);
    // The order matters: the second sheet's fill hides the corner of the first where they overlap.
    for (const QPoint& corner : {QPoint(1, 1), QPoint(6, 5)}) {
        p.fillRect(corner.x(), corner.y(), 8, 9, paper);
        p.drawRect(corner.x(), corner.y(), 7, 8);
        for (int line = 2; line <= 6; line += 2) p.drawLine(corner.x() + 2, corner.y() + line, corner.x() + 5, corner.y() + line);
    }
}

void drawDot(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(recording);
    // The half pixel centres the circle at (8, 7.5), the middle of 16 by 15.
    p.drawEllipse(QRectF(3, 2.5, 10, 10));
}

void drawSquare(QPainter& p) { p.fillRect(4, 3, 8, 9, ink); }

void drawLetters(QPainter& p, const char* text) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(letterPixels);
    font.setBold(true);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(QPoint(0, 0), gcaptureToolImageSize), Qt::AlignCenter, QString::fromLatin1(text));
}

void drawBars(QPainter& p) {
    p.fillRect(4, 3, 3, 9, pauseBlue);
    p.fillRect(9, 3, 3, 9, pauseBlue);
}

// The tip lies 7 pixels right of left, at half height.
void drawArrow(QPainter& p, int left) {
    p.setPen(Qt::NoPen);
    p.setBrush(go);
    p.drawPolygon(QPolygon({QPoint(left, 2), QPoint(left + 7, 7), QPoint(left, 12)}));
}

}  // namespace

QIcon gcaptureToolImage(uint32_t command) {
    using V = CPortDiagnosticsView;
    QPixmap image(gcaptureToolImageSize);
    // A new pixmap's pixels are undefined until filled.
    image.fill(Qt::transparent);
    QPainter p(&image);
    switch (command) {
    case V::commandSaveAs: drawDisk(p); break;
    case V::commandPrint: drawPrinter(p); break;
    case V::commandCopy: drawSheets(p); break;
    case V::commandStartCapture: drawDot(p); break;
    case V::commandStopCapture: drawSquare(p); break;
    case V::commandShowText: drawLetters(p, "T"); break;
    case V::commandShowHex: drawLetters(p, "0F"); break;
    case V::commandSuspend: drawBars(p); break;
    case V::commandResume: drawArrow(p, 4); break;
    case V::commandSendOne:
        drawArrow(p, 3);
        // With left at 3 the tip reaches x 10, so the line starts right beside it at 11.
        p.fillRect(11, 2, 2, 11, go);
        break;
    default: return QIcon();
    }
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(image);
}
