#include "app/portwindows/cterminaldialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTimerEvent>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "app/controls/guitext.h"
#include "app/portwindows/cterminalwnd.h"
#include "devices/gdrivergrab.h"
#include "devices/jserialport.h"

CTerminalDialog::CTerminalDialog(jserialPort& port, QWidget* parent) : QDialog(parent), m_port(port) {
    gstr name;
    port.displayName(name);
    setWindowTitle(QStringLiteral("Terminal - %1 (%2)").arg(gui::latin1(name), gui::latin1(port.devicePath)));
    terminal = new CTerminalWnd(port, this);
    terminal->setFixedSize(terminal->requiredSize());
    auto* settings = new QGroupBox(QStringLiteral("Settings"), this);
    localEcho = new QCheckBox(QStringLiteral("Local &echo"), settings);
    lineMode = new QCheckBox(QStringLiteral("&Line mode"), settings);
    entryLabel = new QLabel(QStringLiteral("Enter &text:"), settings);
    entry = new QLineEdit(settings);
    entryLabel->setBuddy(entry);
    entryLabel->setEnabled(false);
    entry->setEnabled(false);
    auto* grid = new QGridLayout(settings);
    grid->addWidget(localEcho, 0, 0);
    grid->addWidget(lineMode, 0, 1);
    grid->addWidget(entryLabel, 1, 0);
    grid->addWidget(entry, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(terminal);
    layout->addWidget(settings);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    localEcho->setChecked(true);
    connect(localEcho, &QCheckBox::toggled, this, [this](bool on) { terminal->setLocalEcho(on); });
    connect(lineMode, &QCheckBox::toggled, this, [this](bool on) { lineModeClicked(on); });
    connect(entry, &QLineEdit::returnPressed, this, [this] { sendEntry(); });
    terminal->setFocus();
    startTimer(stopCheckMs);
}

void CTerminalDialog::lineModeClicked(bool on) {
    terminal->setLineMode(on);
    entryLabel->setEnabled(on);
    entry->setEnabled(on);
    if (on)
        entry->setFocus();
    else
        terminal->setFocus();
}

void CTerminalDialog::sendEntry() {
    if (!terminal->lineMode()) return;
    terminal->sendLine(entry->text());
    entry->selectAll();
}

void CTerminalDialog::keyPressEvent(QKeyEvent* e) {
    // Enter never closes the terminal; Escape does, outside the text window.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e);
}

void CTerminalDialog::timerEvent(QTimerEvent*) {
    if (m_port.quitRequest.load()) reject();
}

namespace {

void runTerminal(jserialPort* port) {
    {
        gdriverGrab grab;
        grab.add(*port);
        if (grab.grab() == gdriverGrab::outcome::grabbed && QCoreApplication::instance() != nullptr) {
            // The dialog lives in the GUI thread; this thread holds the grab until it is gone.
            auto gone = std::make_shared<std::promise<void>>();
            std::future<void> closed = gone->get_future();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [port, gone] {
                    auto* dialog = new CTerminalDialog(*port, QApplication::activeWindow());
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    dialog->setWindowModality(Qt::ApplicationModal);
                    QObject::connect(dialog, &QObject::destroyed, [gone] { gone->set_value(); });
                    dialog->show();
                },
                Qt::BlockingQueuedConnection);
            closed.wait();
        }
    }  // the grab ends: polling resumes
    --gportThreadCount();
}

}  // namespace

bool gstartTerminal(jserialPort& port) {
    ++gportThreadCount();
    try {
        std::thread(runTerminal, &port).detach();
        return true;
    } catch (const std::system_error&) {
        --gportThreadCount();
        return false;
    }
}
