#include "app/dialogs/cconnecthostdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "app/controls/guitext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "net/gsocket.h"
#include "resources/stringids.h"

bool gresolveComputer(const std::string& text, gresolvedComputer& out) {
    in_addr dotted{};
    uint32_t address = 0;
    if (!text.empty() && inet_aton(text.c_str(), &dotted) != 0) {
        address = dotted.s_addr;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (text.empty() || getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
    }
    out.address = address;
    const gstr name = ghostNameOfAddress(address);
    out.addressOnly = name.length() == 0;
    out.hostName = std::string(out.addressOnly ? gaddressText(address).view() : name.view());
    return true;
}

CComputerResolution::~CComputerResolution() {
    m_thread.join();
    // The outcome of a resolution still under way is dropped with this object.
    if (m_busy) QApplication::restoreOverrideCursor();
}

bool CComputerResolution::start(const QString& computer, doneFunction done) {
    if (m_busy) return false;
    const std::string text(gui::toLatin1(computer).view());
    m_thread.join();
    m_busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool started = m_thread.start("resolve computer", platform::ThreadPriority::normal,
                                        [this, text, done = std::move(done)] {
        gresolvedComputer computer;
        const bool found = gresolveComputer(text, computer);
        // Queued to this object: dropped unrun when it is gone, which cannot happen before
        // the join in its destructor anyway.
        QMetaObject::invokeMethod(
            this,
            [this, found, computer, done] {
                m_busy = false;
                QApplication::restoreOverrideCursor();
                done(found, computer);
            },
            Qt::QueuedConnection);
    });
    if (!started) {
        m_busy = false;
        QApplication::restoreOverrideCursor();
    }
    return started;
}

namespace {

gregistryKey recentKey() { return gregistryKey(CRemoteComputerComboBox::profileKey, gregistryKey::currentUser); }

}  // namespace

CRemoteComputerComboBox::CRemoteComputerComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(maxRecent);
}

void CRemoteComputerComboBox::loadRecent() {
    clear();
    const gregistryKey key = recentKey();
    const int count = std::min(key.readInt(countValue, 0), maxRecent);
    for (int i = 0; i < count; ++i) {
        // A missing entry reads as empty and gives no line.
        const QString text = gui::latin1(key.readString(gregistryKey::listEntryName(i).c_str(), ""));
        const qsizetype newline = text.indexOf(QLatin1Char('\n'));
        const QString computer = newline < 0 ? text : text.left(newline);
        if (computer.isEmpty()) continue;
        addItem(computer, newline < 0 ? QString() : text.mid(newline + 1));
    }
    setCurrentIndex(-1);
    setEditText(QString());
}

QString CRemoteComputerComboBox::descriptionAt(int line) const { return itemData(line).toString(); }

void CRemoteComputerComboBox::remember(const QString& description) {
    const QString text = currentText();
    // The computer's earlier line goes, so that it stands once, at the top.
    for (int i = count() - 1; i >= 0; --i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) removeItem(i);
    }
    if (!text.isEmpty()) insertItem(0, text, description);
    while (count() > maxRecent) removeItem(count() - 1);
    setCurrentIndex(text.isEmpty() ? -1 : 0);
    const gregistryKey key = recentKey();
    key.writeInt(countValue, count());
    for (int i = 0; i < count(); ++i) {
        QString entry = itemText(i);
        const QString lineDescription = descriptionAt(i);
        if (!lineDescription.isEmpty()) entry += QLatin1Char('\n') + lineDescription;
        key.writeString(gregistryKey::listEntryName(i).c_str(), gui::toLatin1(entry).c_str());
    }
}

CConnectHostDialog::CConnectHostDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Connect To Other Host"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Enter a computer name or IP Adress:"), this);
    combo = new CRemoteComputerComboBox(this);
    label->setBuddy(combo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(label);
    layout->addWidget(combo);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConnectHostDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConnectHostDialog::reject);
    resolution = new CComputerResolution(this);

    combo->loadRecent();
    connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        description.clear();
        okButton->setEnabled(!text.isEmpty());
    });
    connect(combo, &QComboBox::activated, this, [this](int line) {
        if (line < 0) return;
        description = combo->descriptionAt(line);
        okButton->setEnabled(true);
    });
    combo->setFocus();
}

void CConnectHostDialog::accept() {
    if (resolution->busy() || gui::refusedOutsideLatin1({combo->lineEdit()})) return;
    okButton->setEnabled(false);
    resolution->start(combo->currentText(),
                      [this](bool found, const gresolvedComputer& computer) { resolved(found, computer); });
}

void CConnectHostDialog::resolved(bool found, const gresolvedComputer& computer) {
    okButton->setEnabled(true);
    if (!found) {
        gui::showTableText(stringComputerNotFound, gmbOk | gmbIconExclamation);
        return;
    }
    this->computer = computer;
    // The text as typed is remembered, not the resolved name.
    combo->remember(description);
    QDialog::accept();
}
