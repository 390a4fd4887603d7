#include "app/cstationdialogs.h"

#include "app/controls/cprogresswindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

CLoadingStationDialog::CLoadingStationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("loadingStation"));
    setWindowTitle(QStringLiteral("Loading Station"));
    auto* layout = new QVBoxLayout(this);
    m_progress = new CProgressWindow(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMinimumSize(300, 20);
    layout->addWidget(m_progress);
}

void CLoadingProgressLink::setRange(uint32_t range) {
    if (m_dialog != nullptr) m_dialog->progressWindow()->setRange(range);
}

void CLoadingProgressLink::setPosition(uint32_t position) {
    if (m_dialog != nullptr) m_dialog->progressWindow()->setPosition(position);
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
