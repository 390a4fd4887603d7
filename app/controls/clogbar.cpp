/*
 * Hosts a CLogWindow in a dock widget and keeps one docked height and one floating size, which
 * sizeHint reports and resizeEvent updates. loadSizes fills them from the per-user settings and
 * sets a flag, so that the next switch to floating resizes the bar to the loaded size. saveSizes
 * writes whatever the fields hold at that moment.
 */
#include "app/controls/clogbar.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/controls/clogwindow.h"
#include "platform/muldiv.h"
#include "app/controls/guitext.h"
#include "foundation/gregistrykey.h"
#include "resources/stringids.h"

const char CLogBar::sizesSection[] = "Control Bars\\0000-Bar3";
const char CLogBar::screenSection[] = "Control Bars\\0000-Summary";

namespace {

// The log window's margins inside the bar, in pixels: a thin edge when floating, room
// for the bar's own border when docked.
constexpr QMargins floatingMargins{2, 2, 2, 2};
constexpr QMargins dockedMargins{6, 3, 6, 6};

}  // namespace

CLogBar::CLogBar(QWidget* parent) : QDockWidget(gui::stringText(stringLogWindowCaption), parent) {
    auto* inside = new QWidget(this);
    auto* layout = new QVBoxLayout(inside);
    m_window = new CLogWindow(inside);
    layout->addWidget(m_window);
    setWidget(inside);
    // topLevelChanged reports only changes, so the starting margins are set here, after setWidget,
    // because placeWindow reaches the layout through widget().
    placeWindow(isFloating());
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        placeWindow(floating);
        // The first time it floats after the sizes were loaded, the bar takes their size.
        if (floating && m_firstFloatingLayout) {
            m_firstFloatingLayout = false;
            resize(m_floatingSize);
        }
    });
}

void CLogBar::placeWindow(bool floating) {
    widget()->layout()->setContentsMargins(floating ? floatingMargins : dockedMargins);
}

void CLogBar::loadSizes(QSize screen) {
    const gregistryKey sizes(sizesSection, gregistryKey::currentUser);
    const gregistryKey saved(screenSection, gregistryKey::currentUser);
    int docked = sizes.readInt("DockedCY", defaultDockedHeight);
    int floatWidth = sizes.readInt("FloatCX", defaultFloatingWidth);
    int floatHeight = sizes.readInt("FloatCY", defaultFloatingHeight);
    // With no saved screen the current one stands in, so the sizes are taken unscaled.
    const int savedWidth = saved.readInt("ScreenCX", screen.width());
    const int savedHeight = saved.readInt("ScreenCY", screen.height());
    // Widths follow the width ratio and heights the height ratio: a floating 400 x 240 saved on
    // 1024 x 768 becomes 500 x 320 on 1280 x 1024.
    if (savedWidth != screen.width()) floatWidth = platform::mulDiv(floatWidth, screen.width(), savedWidth);
    if (savedHeight != screen.height()) {
        docked = platform::mulDiv(docked, screen.height(), savedHeight);
        floatHeight = platform::mulDiv(floatHeight, screen.height(), savedHeight);
    }
    m_dockedHeight = docked;
    m_floatingSize = QSize(floatWidth, floatHeight);
    m_firstFloatingLayout = true;
}

void CLogBar::saveSizes() const {
    const gregistryKey sizes(sizesSection, gregistryKey::currentUser);
    sizes.writeInt("DockedCY", m_dockedHeight);
    sizes.writeInt("FloatCX", m_floatingSize.width());
    sizes.writeInt("FloatCY", m_floatingSize.height());
}

QSize CLogBar::sizeHint() const {
    if (isFloating()) return m_floatingSize;
    return QSize(QDockWidget::sizeHint().width(), m_dockedHeight);
}

// The sizes follow the bar as the operator resizes it, docked or floating.
void CLogBar::resizeEvent(QResizeEvent* event) {
    QDockWidget::resizeEvent(event);
    // A resize while the bar is hidden is not the operator's and must not replace the loaded
    // sizes.
    if (!isVisible()) return;
    if (isFloating()) m_floatingSize = event->size();
    else m_dockedHeight = event->size().height();
}
