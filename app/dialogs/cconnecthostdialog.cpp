#include "app/dialogs/cconnecthostdialog.h"

#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>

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

namespace {
// The resolutions whose threads still run, their objects gone or not.
std::atomic<int> s_resolutionsRunning{0};
}  // namespace

CComputerResolution::~CComputerResolution() {
    // A resolution under way is left to its thread: the resolver may wait on a name server
    // that does not answer, and the window does not wait with it. Its outcome is dropped.
    if (m_busy) QApplication::restoreOverrideCursor();
}

int CComputerResolution::threadsRunning() { return s_resolutionsRunning.load(); }

bool CComputerResolution::start(const gstr& computer, doneFunction done) {
    if (m_busy) return false;
    const std::string text(computer.view());
    m_busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    s_resolutionsRunning.fetch_add(1);
    const QPointer<CComputerResolution> target(this);
    const bool started = platform::startThread("resolve computer", platform::ThreadPriority::normal,
                                               [text, resolver = resolve, done = std::move(done), target] {
        gresolvedComputer computer;
        const bool found = resolver(text, computer);
        // Handed to the application, which outlives every dialog; there, on the GUI thread,
        // it reaches this object only while the object lives.
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [target, found, computer, done] {
                    if (!target) return;
                    target->m_busy = false;
                    QApplication::restoreOverrideCursor();
                    done(found, computer);
                },
                Qt::QueuedConnection);
        }
        s_resolutionsRunning.fetch_sub(1);
    });
    if (!started) {
        s_resolutionsRunning.fetch_sub(1);
        m_busy = false;
        QApplication::restoreOverrideCursor();
    }
    return started;
}

namespace {

gregistryKey recentKey() { return gregistryKey(CRemoteComputerComboBox::profileKey, gregistryKey::currentUser); }

// The bytes of a recent computer, kept with its line.
constexpr int recentComputerRole = Qt::UserRole + 1;
// The text a line is completed by: its name with the ASCII letters folded, as the program
// compares computers' names (gsameComputerName); every other character is only itself.
constexpr int recentCompletionRole = Qt::UserRole + 2;

QByteArray recentBytesOf(const gstr& text) { return QByteArray(text.data(), text.length()); }
gstr recentNameOf(const QByteArray& bytes) { return gstr(bytes.constData(), static_cast<int32_t>(bytes.size())); }

QString recentCompletionText(const QString& text) {
    QString folded = text;
    for (QChar& c : folded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() - u'A' + u'a');
    }
    return folded;
}

// Completes what is typed from the recent lines by the program's rule for names (ASCII
// letters without case), not by Unicode's folding, which would take "åsa-PC" for "Åsa-PC",
// another computer. It compares with case, so the combo box, when the field is left, takes
// only a line of exactly the text shown; takeSameComputer takes one in other ASCII letters.
class recentComputerCompleter : public QCompleter {
public:
    recentComputerCompleter(QAbstractItemModel* model, QObject* parent) : QCompleter(model, parent) {
        setCaseSensitivity(Qt::CaseSensitive);
        setCompletionRole(recentCompletionRole);
        setCompletionMode(QCompleter::InlineCompletion);
    }
    QStringList splitPath(const QString& path) const override { return {recentCompletionText(path)}; }
    QString pathFromIndex(const QModelIndex& index) const override { return index.data(Qt::DisplayRole).toString(); }
};

}  // namespace

CRemoteComputerComboBox::CRemoteComputerComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(maxRecent);
    setCompleter(new recentComputerCompleter(model(), this));
    // After the combo box's own handling, which takes a line of exactly this text.
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] { takeSameComputer(); });
}

void CRemoteComputerComboBox::takeSameComputer() {
    const QString text = currentText();
    if (text.isEmpty() || (currentIndex() >= 0 && itemText(currentIndex()) == text)) return;
    const int line = findComputer(computer());
    if (line < 0) return;
    setCurrentIndex(line);
    emit activated(line);
    emit textActivated(itemText(line));
}

void CRemoteComputerComboBox::addRecentLine(int line, const gstr& computer, const QString& description) {
    const QString shown = gui::fromComputerName(computer);
    insertItem(line, shown, description);
    setItemData(line, recentBytesOf(computer), recentComputerRole);
    setItemData(line, recentCompletionText(shown), recentCompletionRole);
}

void CRemoteComputerComboBox::loadRecent() {
    clear();
    const gregistryKey key = recentKey();
    const int count = std::min(key.readInt(countValue, 0), maxRecent);
    for (int i = 0; i < count; ++i) {
        // A missing entry reads as empty and gives no line. The computer's name and the
        // station's are each read by their own rule.
        const gstr stored = key.readString(gregistryKey::listEntryName(i).c_str(), "");
        const std::string_view entry = stored.view();
        const size_t newline = entry.find('\n');
        // The last version wrote a computer's name in ISO 8859-1, which the system's spelling
        // does not read: such a name reads as the user typed it then (each byte that is no
        // character of the system's its ISO 8859-1 letter, as the log reads it) and is kept in
        // the system's spelling from now on. A name the system reads stays as it is.
        const gstr computer = gui::toComputerName(gui::fromComputerName(gstr(entry.substr(0, newline))));
        if (computer.length() == 0 || findComputer(computer) >= 0) continue;
        addRecentLine(this->count(), computer,
                      newline == std::string::npos ? QString() : gui::latin1(gstr(entry.substr(newline + 1))));
    }
    setCurrentIndex(-1);
    setEditText(QString());
}

QString CRemoteComputerComboBox::descriptionAt(int line) const { return itemData(line).toString(); }

gstr CRemoteComputerComboBox::computerAt(int line) const { return recentNameOf(itemData(line, recentComputerRole).toByteArray()); }

int CRemoteComputerComboBox::findComputer(const gstr& name) const {
    for (int i = 0; i < count(); ++i) {
        if (gsameComputerName(computerAt(i), name)) return i;
    }
    return -1;
}

void CRemoteComputerComboBox::setComputer(const gstr& name) {
    m_setName.assignFrom(name);
    m_setText = gui::fromComputerName(name);
    setEditText(m_setText);
}

gstr CRemoteComputerComboBox::computer() const {
    const QString text = currentText();
    // A line's text is its own first: picked, or typed out the same.
    const int line = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (line >= 0) return computerAt(line);
    gstr name;
    if (!m_setText.isNull() && text == m_setText)
        name.assignFrom(m_setName);
    else
        name = gui::toComputerName(text);
    return name;
}

void CRemoteComputerComboBox::remember(const QString& description) {
    const gstr name = computer();
    // The computer's earlier line goes, so that it stands once, at the top.
    for (int i = count() - 1; i >= 0; --i) {
        if (gsameComputerName(computerAt(i), name)) removeItem(i);
    }
    if (name.length() != 0) addRecentLine(0, name, description);
    while (count() > maxRecent) removeItem(count() - 1);
    setCurrentIndex(name.length() == 0 ? -1 : 0);
    const gregistryKey key = recentKey();
    key.writeInt(countValue, count());
    for (int i = 0; i < count(); ++i) {
        gstr entry = computerAt(i);
        const QString lineDescription = descriptionAt(i);
        if (!lineDescription.isEmpty()) {
            entry.append(gstr("\n"));
            entry.append(gui::toLatin1(lineDescription));
        }
        key.writeString(gregistryKey::listEntryName(i).c_str(), entry.c_str());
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
    if (resolution->busy()) return;
    okButton->setEnabled(false);
    resolution->start(combo->computer(),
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
