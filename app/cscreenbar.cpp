#include "app/cscreenbar.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QWidget>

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

QString chooserText(const gscreen& screen) {
    const gstr& text = screen.title.isNull() ? screen.name : screen.title;
    return QString::fromUtf8(text.c_str(), text.length());
}

}  // namespace

CScreenBar::CScreenBar(const QString& title, const std::function<QAction*(uint32_t)>& action, QWidget* parent)
    : QToolBar(title, parent) {
    setObjectName(QStringLiteral("screenBar"));
    for (int i = 0; i < 18; ++i) {
        const uint32_t id = buttons[i];
        if (i == chooserPosition) {
            m_chooser = new QComboBox(this);
            m_chooser->setObjectName(QStringLiteral("screenChooser"));
            m_chooser->setFixedWidth(chooserWidth);
            m_chooser->setEnabled(false);
            m_chooser->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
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
    m_chooser->clear();
    // The screens of the same station: the local table, or the remote station's own.
    gobjectTable* table =
        screen.isLocal() ? &gobjectKind::screen().table : &screen.connection()->screens();
    QList<std::pair<QString, gscreen*>> items;
    jhashIterator it(table);
    gscreen* s = nullptr;
    while (it.get(s)) {
        if (s->inMenu == 0) continue;  // IN_MENU NO
        items.append({chooserText(*s), s});
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    for (const auto& [text, item] : items) m_chooser->addItem(text, QVariant::fromValue(static_cast<void*>(item)));
    const int index = m_chooser->findData(QVariant::fromValue(static_cast<void*>(&screen)));
    m_chooser->setCurrentIndex(index);
    m_chooser->setEnabled(true);
}

void CScreenBar::clearChooser() {
    m_chooser->setEnabled(false);
    m_chooser->clear();
}

gscreen* CScreenBar::selectedScreen() const {
    const int i = m_chooser->currentIndex();
    return i < 0 ? nullptr : static_cast<gscreen*>(m_chooser->itemData(i).value<void*>());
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
