/*
 * Runs the tabs and buttons of a dialog made of pages, filling each page late and moving on only
 * with the consent of the page in front. m_current is the page last let in and can briefly differ
 * from the tab bar's index; m_switching makes the tab handler ignore moves the sheet makes itself.
 * OK and Apply share applyAll, which passes over pages not yet filled, since their controls hold
 * no real values.
 */
#include "app/dialogs/cpropertysheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// A page marked before addPage has no sheet yet; the mark is kept and counts at the next
// updateApply.
void CPropertyPage::setModified(bool modified) {
    m_modified = modified;
    if (m_sheet) m_sheet->updateApply();
}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_apply = buttons->addButton(QDialogButtonBox::Apply);
    m_apply->setEnabled(false);
    layout->addWidget(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { pressOk(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { pressApply(); });
    // A page that refuses to be left stays in front.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_switching || index == m_current) return;
        if (m_current >= 0 && !m_pages[static_cast<size_t>(m_current)]->onKillActive()) {
            // The tab bar has already moved when this runs, so a refusal means moving it back
            // without asking the page again.
            m_switching = true;
            m_tabs->setCurrentIndex(m_current);
            m_switching = false;
            return;
        }
        m_current = index;
        if (index >= 0) initialise(m_pages[static_cast<size_t>(index)]);
    });
}

void CPropertySheet::addPage(CPropertyPage* page, const QString& title) {
    page->m_sheet = this;
    m_pages.push_back(page);
    // Adding the first tab makes it current and signals a change; ignoring that leaves m_current
    // at -1, so the page is filled only when it is shown.
    m_switching = true;
    m_tabs->addTab(page, title);
    m_switching = false;
}

void CPropertySheet::initialise(CPropertyPage* page) {
    if (page->m_initialised) return;
    // Set before the call, so that a nested call cannot fill the page twice.
    page->m_initialised = true;
    page->onInitDialog();
}

void CPropertySheet::showEvent(QShowEvent* event) {
    if (m_current < 0 && !m_pages.empty()) {
        m_current = m_tabs->currentIndex();
        initialise(m_pages[static_cast<size_t>(m_current)]);
    }
    QDialog::showEvent(event);
}

bool CPropertySheet::setActivePage(int index) {
    if (index < 0 || index >= static_cast<int>(m_pages.size())) return false;
    // No page has been let in yet, so none is asked. The page is filled here because the tab bar
    // sends no signal when it already stands at this index.
    if (m_current < 0) {
        m_switching = true;
        m_tabs->setCurrentIndex(index);
        m_switching = false;
        m_current = index;
        initialise(m_pages[static_cast<size_t>(index)]);
        return true;
    }
    m_tabs->setCurrentIndex(index);
    // The tab handler runs inside setCurrentIndex, so m_current already tells whether the move was
    // refused.
    return m_current == index;
}

int CPropertySheet::activePage() const { return m_current; }

void CPropertySheet::cancelToClose() { m_cancel->setText(QStringLiteral("Close")); }

bool CPropertySheet::applyAll() {
    // Only the page in front is asked; the others agreed when they were left.
    if (m_current >= 0 && !m_pages[static_cast<size_t>(m_current)]->onKillActive()) return false;
    for (CPropertyPage* page : m_pages) {
        if (!page->m_initialised) continue;
        page->onOK();
        page->m_modified = false;
    }
    updateApply();
    return true;
}

void CPropertySheet::pressOk() {
    if (applyAll()) accept();
}

void CPropertySheet::pressApply() { applyAll(); }

void CPropertySheet::updateApply() {
    bool any = false;
    for (const CPropertyPage* page : m_pages) any = any || page->m_modified;
    m_apply->setEnabled(any);
}
