/*
 * Shows one picture window at program start and takes it away on a timer or on the first press.
 * showSplashScreen gets the picture from readPicture, which runs loadPicture on a second thread,
 * and then builds the window, which starts its own timer and installs an event filter on the
 * application. Timer and filter both end in hideSplashScreen. theSplash holds the window on show;
 * it is null before a splash, and again as soon as hiding begins, even though the widget is
 * deleted later.
 */
#include "app/controls/csplashwindow.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScreen>

#include <mutex>

#include "platform/awaycall.h"
#include "resources/resources.h"
#include "screens/gdib.h"
#include "security/guserdatabase.h"

const char CSplashWindow::pictureFileName[] = "Orvant.bmp";

namespace {

bool splashEnabled = false;
CSplashWindow* theSplash = nullptr;

// Sees every event of the program while the splash is shown.
class inputWatcher : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override { return CSplashWindow::preTranslateAppMessage(event); }
};
std::unique_ptr<inputWatcher> watcher;

QImage toImage(const gdib& dib) {
    const platform::IndexedImage& bitmap = dib.bitmap();
    QImage image(bitmap.width, bitmap.height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (const platform::DrawColor& colour : dib.palette()) table.append(qRgb(colour.red, colour.green, colour.blue));
    image.setColorTable(table);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        // Rows are copied one at a time because the bitmap's stride and QImage's own row padding
        // need not agree.
        std::copy_n(bitmap.pixels.begin() + ptrdiff_t(y) * bitmap.stride, bitmap.width, image.scanLine(y));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage builtInPicture() {
    gdib dib;
    if (dib.loadResource(orvant::resources::splashBitmap, orvant::resources::splashBitmapSize) == 0) return QImage();
    return toImage(dib);
}

// The picture read off the window's thread: shared, as a read left past its bound still
// fills it when its file answers.
struct splashRead {
    std::mutex mutex;
    bool done = false;
    QImage picture;
};

}  // namespace

void CSplashWindow::enableSplashScreen(int flag) { splashEnabled = flag != 0; }

bool CSplashWindow::splashShown() { return theSplash != nullptr; }

CSplashWindow* CSplashWindow::current() { return theSplash; }

QImage CSplashWindow::loadPicture(const std::string& dataFolder) {
    gdib dib;
    if (dib.loadFile(dataFolder + "/" + pictureFileName) == 0) return builtInPicture();
    return toImage(dib);
}

QImage CSplashWindow::readPicture(const std::string& dataFolder, std::chrono::milliseconds limit) {
    // The thread's lambda shares ownership of this record and copies the folder name, so a read
    // that outlives this call still has valid memory to write to.
    const auto read = std::make_shared<splashRead>();
    const auto away = platform::AwayCall::start("splash picture", [read, dataFolder] {
        QImage picture = loadPicture(dataFolder);
        // The lock is taken only after the slow load, so it covers just the hand-over.
        std::lock_guard<std::mutex> hold(read->mutex);
        read->picture = std::move(picture);
        read->done = true;
    });
    if (away && away->waitFor(limit)) {
        std::lock_guard<std::mutex> hold(read->mutex);
        if (read->done) return std::move(read->picture);
    }
    return builtInPicture();
}

void CSplashWindow::showSplashScreen(QWidget* owner, std::chrono::milliseconds time) {
    if (!splashEnabled || theSplash) return;
    QImage picture = readPicture(guserDatabase::dataFolder());
    if (picture.isNull()) return;
    theSplash = new CSplashWindow(owner, std::move(picture), time);
}

CSplashWindow::CSplashWindow(QWidget* owner, QImage picture, std::chrono::milliseconds time)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint), m_picture(std::move(picture)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::ArrowCursor);
    setFixedSize(m_picture.size());
    QRect area;
    // A hidden or minimized owner gives no useful place to centre on. With the owner's frame at
    // (100, 100), 400 x 300, and a 40 x 30 picture, the centres are (299, 249) and (19, 14), so
    // the splash goes to (280, 235).
    if (owner && owner->isVisible() && !owner->isMinimized()) area = owner->frameGeometry();
    else if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    if (area.isValid()) move(area.center() - rect().center());

    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, this, [] { hideSplashScreen(); });
    m_timer.start(time);
    watcher = std::make_unique<inputWatcher>();
    qApp->installEventFilter(watcher.get());
    show();
    repaint();
}

CSplashWindow::~CSplashWindow() {
    // An owner that is destroyed takes its child splash along without hideSplashScreen. The
    // comparison keeps a splash that was already hidden from clearing the pointer to a newer one.
    if (theSplash == this) theSplash = nullptr;
}

bool CSplashWindow::preTranslateAppMessage(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
        hideSplashScreen();
        break;
    default:
        break;
    }
    return false;
}

void CSplashWindow::hideSplashScreen() {
    CSplashWindow* splash = theSplash;
    if (!splash) return;
    // Cleared first, so a nested call returns at once and a new splash may be shown before this
    // one is deleted.
    theSplash = nullptr;
    // The input that hides the splash may be on its way to the splash itself: it goes only
    // once that event is done.
    if (watcher) qApp->removeEventFilter(watcher.get());
    // Otherwise the timer could still fire before the deletion and hide a newer splash.
    splash->m_timer.stop();
    splash->hide();
    splash->deleteLater();
}

void CSplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}
