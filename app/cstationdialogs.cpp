/*
 * Builds two dialogs that the user cannot dismiss: both stay up until other code ends them. In the
 * loading one, the Cancel button, Escape and the window's close all arrive at reject, which hands
 * the request to the callback given to showWaiting and leaves the window standing. The progress
 * link holds a plain pointer to the dialog and drops its calls while that pointer is null.
 */
#include "app/cstationdialogs.h"

#include "app/controls/cprogresswindow.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CLoadingStationDialog::CLoadingStationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("loadingStation"));
    setWindowTitle(QStringLiteral("Loading Station"));
    auto* layout = new QVBoxLayout(this);
    m_waitingText = new QLabel(this);
    m_waitingText->setObjectName(QStringLiteral("waiting"));
    m_waitingText->setWordWrap(true);
    m_waitingText->hide();
    layout->addWidget(m_waitingText);
    m_progress = new CProgressWindow(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMinimumSize(300, 20);
    layout->addWidget(m_progress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    m_cancel->hide();
    layout->addWidget(buttons);
}

void CLoadingStationDialog::showWaiting(const QString& text, std::function<void()> cancelled) {
    m_cancelled = std::move(cancelled);
    m_waiting = text;
    showWaitingTexts();
    m_waitingText->show();
    m_cancel->show();
    m_progress->hide();
    show();
    raise();
}

void CLoadingStationDialog::addWaiting(const QString& text) {
    m_alsoWaiting.append(text);
    // Before showWaiting has set the main text the paragraph is only stored, so the label never
    // shows it without that text above.
    if (!m_waiting.isEmpty()) showWaitingTexts();
}

void CLoadingStationDialog::showWaitingTexts() {
    m_waitingText->setText((QStringList(m_waiting) + m_alsoWaiting).join(QStringLiteral("\n\n")));
}

void CLoadingStationDialog::reject() {
    // Only the wait for the file's bytes can be given up; the load itself runs to its end.
    if (m_cancelled) {
        // The callback is moved out and the member cleared before the call, so a second Cancel
        // does nothing and the callback may itself start a new wait. QDialog::reject is not
        // called, so the window stays visible.
        const std::function<void()> cancelled = std::move(m_cancelled);
        m_cancelled = nullptr;
        cancelled();
    }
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

// QDialog would turn Escape into reject and Enter into a click of the default button.
void CClosingStationDialog::keyPressEvent(QKeyEvent* event) { event->ignore(); }
