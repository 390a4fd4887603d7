#include "app/cscreenbar.h"

#include <QAction>
#include <QWidget>

#include "app/controls/cownerdrawnlists.h"

#include "resources/stringids.h"
#include "foundation/jhashtable.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"

const uint32_t CScreenBar::buttons[18] = {
    commandAcknowledgeAlarms, commandNextAlarm, 0, commandSwitchScreen, 0, commandPreviousScreen, commandNextScreen, 0,
    commandAutoSize, 0, commandToggleLog, commandRemoteStationStatus, 0, commandLogBrowser, 0, commandCascade,
    commandTileHorizontally, commandTileVertically};

namespace {

// A fixed-width gap in the bar.
QWidget* gap(int width, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedWidth(width);
    return w;
}

}  // namespace

CScreenBar::CScreenBar(const QString& title, const std::function<QAction*(uint32_t)>& action, QWidget* parent)
    : QToolBar(title, parent) {
    setObjectName(QStringLiteral("screenBar"));
    for (int i = 0; i < 18; ++i) {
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
            addAction(a);
        }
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
