#include "app/cscreenbar.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <vector>

#include "app/controls/cownerdrawnlists.h"

#include "resources/resources.h"
#include "resources/stringids.h"
#include "foundation/jhashtable.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"

namespace {

// One image for each button that is neither a separator nor the chooser.
constexpr int screenBarImageCount() {
    int count = 0;
    for (int i = 0; i < CScreenBar::buttonCount; ++i)
        if (CScreenBar::buttons[i] != 0 && i != CScreenBar::chooserPosition) ++count;
    return count;
}

}  // namespace

const int CScreenBar::imageCount = screenBarImageCount();

namespace {

// A fixed-width gap in the bar.
QWidget* gap(int width, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedWidth(width);
    return w;
}

// The greyed form of a button image: every drawn pixel becomes a grey of its brightness, lifted
// towards the bar's face, so that a disabled button reads as unavailable in any style.
QPixmap greyedButtonImage(const QImage& image) {
    constexpr int darkest = 112;
    constexpr int range = 120;  // the lightest grey is darkest + range
    QImage grey = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb p = grey.pixel(x, y);
            const int level = darkest + qGray(p) * range / 255;
            grey.setPixel(x, y, qRgba(level, level, level, qAlpha(p)));
        }
    }
    return QPixmap::fromImage(grey);
}

// The button images cut from the strip, each with its greyed form; empty when the strip is
// missing or not of the expected size.
std::vector<QIcon> screenBarImages() {
    QImage strip;
    if (!strip.loadFromData(orvant::resources::toolBarBitmap, int(orvant::resources::toolBarBitmapSize), "XPM") ||
        strip.width() != CScreenBar::imageWidth * CScreenBar::imageCount || strip.height() != CScreenBar::imageHeight)
        return {};
    std::vector<QIcon> icons;
    for (int i = 0; i < CScreenBar::imageCount; ++i) {
        const QImage image = strip.copy(i * CScreenBar::imageWidth, 0, CScreenBar::imageWidth, CScreenBar::imageHeight);
        QIcon icon(QPixmap::fromImage(image));
        icon.addPixmap(greyedButtonImage(image), QIcon::Disabled);
        icons.push_back(icon);
    }
    return icons;
}

}  // namespace

CScreenBar::CScreenBar(const QString& title, const std::function<QAction*(uint32_t)>& action, QWidget* parent)
    : QToolBar(title, parent) {
    setObjectName(QStringLiteral("screenBar"));
    setIconSize(QSize(imageWidth, imageHeight));
    const std::vector<QIcon> images = screenBarImages();
    size_t nextImage = 0;
    for (int i = 0; i < buttonCount; ++i) {
        const uint32_t id = buttons[i];
        if (i == chooserPosition) {
            m_chooser = new CScreenChooser(this);
            m_chooser->setObjectName(QStringLiteral("screenChooser"));
            m_chooser->setFixedWidth(chooserWidth);
            m_chooser->setEnabled(false);
            addWidget(m_chooser);
        } else if (id == 0) {
            if (i == chooserPosition - 1 || i == chooserPosition + 1) addWidget(gap(separatorWidth, this));
            else addSeparator();
        } else if (QAction* a = action(id)) {
            // The image shows on the button, the prompt as its tool tip; the menus stay words.
            if (nextImage < images.size()) {
                a->setIcon(images[nextImage]);
                a->setIconVisibleInMenu(false);
            }
            addAction(a);
        }
        if (id != 0 && i != chooserPosition) ++nextImage;
    }
}

void CScreenBar::fillChooser(gscreen& screen) {
    m_chooser->fill(screen);
    m_chooser->setEnabled(true);
}

void CScreenBar::clearChooser() {
    m_chooser->setEnabled(false);
    m_chooser->clear();
}

gscreen* CScreenBar::selectedScreen() const {
    const int i = m_chooser->currentIndex();
    return m_chooser->screenAt(i);
}

int CScreenBar::screenCount() const { return m_chooser->currentIndex() < 0 ? 0 : m_chooser->count(); }

bool CScreenBar::nextScreen() {
    const int i = m_chooser->currentIndex();
    if (i < 0) return false;
    m_chooser->setCurrentIndex(i + 1 < m_chooser->count() ? i + 1 : 0);
    return true;
}

bool CScreenBar::previousScreen() {
    const int i = m_chooser->currentIndex();
    if (i < 0) return false;
    m_chooser->setCurrentIndex(i > 0 ? i - 1 : m_chooser->count() - 1);
    return true;
}
