#include "app/cstationdialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

CLoadingStationDialog::CLoadingStationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("loadingStation"));
    setWindowTitle(QStringLiteral("Loading Station"));
    auto* layout = new QVBoxLayout(this);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0);
    m_bar->setMinimumWidth(300);
    layout->addWidget(m_bar);
}

void CLoadingProgressLink::setRange(uint32_t range) {
    if (m_dialog == nullptr) return;
    m_dialog->progressBar()->setRange(0, static_cast<int>(std::min<uint32_t>(range, INT32_MAX)));
    m_dialog->progressBar()->repaint();
}

void CLoadingProgressLink::setPosition(uint32_t position) {
    if (m_dialog == nullptr) return;
    QProgressBar* bar = m_dialog->progressBar();
    bar->setValue(std::min(static_cast<int>(std::min<uint32_t>(position, INT32_MAX)), bar->maximum()));
    bar->repaint();
}

CClosingStationDialog::CClosingStationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("closingStation"));
    setWindowTitle(QStringLiteral("Closing Station"));
    setModal(true);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please wait while ORVANT closes the station."), this));
}

void CClosingStationDialog::keyPressEvent(QKeyEvent* event) { event->ignore(); }
