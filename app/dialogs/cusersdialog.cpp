#include "app/dialogs/cusersdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/controls/guitext.h"
#include "app/dialogs/cpassworddialogs.h"
#include "foundation/gthread.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"
#include "security/guserdatabase.h"
#include "security/guserrecord.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

namespace {

constexpr uint32_t millisecondsPerHour = 3'600'000;
constexpr uint32_t millisecondsPerMinute = 60'000;
constexpr uint32_t millisecondsPerSecond = 1'000;
constexpr uint32_t minutesPerHour = 60;
constexpr uint32_t secondsPerMinute = 60;
constexpr uint32_t mostHours = 9999;
constexpr uint32_t mostMinutes = 59;
constexpr int timeFieldLength = 4;
constexpr int administratorIndex = guserLevelAdministrator - 1;

QString secondsText(uint32_t seconds) { return QStringLiteral("%1 s").arg(seconds); }

guserEntry* entryOf(const QListWidgetItem* item) {
    return item ? reinterpret_cast<guserEntry*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

template <class F>
void forEachUser(const guserTable& table, F f) {
    for (uint32_t b = 0; b < table.jhashTable::bucketCount(); ++b)
        for (jhashKeyedNode* node = table.bucket(b); node != nullptr;) {
            jhashKeyedNode* next = node->next;
            f(*static_cast<guserEntry*>(node));
            node = next;
        }
}

}  // namespace

guserEntry* gfindUserById(const guserTable& table, uint32_t userId) {
    guserEntry* found = nullptr;
    forEachUser(table, [&](guserEntry& user) {
        if (user.userId == userId) found = &user;
    });
    return found;
}

CUsersDialog::CUsersDialog(QWidget* parent) : QDialog(parent) {
    gsignOnSession& session = gsecuritySession();
    setWindowTitle(QStringLiteral("Users"));
    list = new CExtentListBox(this);
    list->setSortingEnabled(true);
    name = new QLineEdit(this);
    clearanceLabel = new QLabel(QStringLiteral("&Clearance:"), this);
    clearance = new QComboBox(this);
    clearance->addItems({QStringLiteral("None"), QStringLiteral("Operator"), QStringLiteral("Supervisor"),
                         QStringLiteral("Administrator")});
    clearanceLabel->setBuddy(clearance);
    hours = new CUnsignedEdit(this);
    hours->setMaxLength(timeFieldLength);
    hoursSpin = new CUpDown(hours, 0, mostHours, this, {.wraps = false, .arrowKeys = true});
    minutes = new CUnsignedEdit(this);
    minutes->setMaxLength(timeFieldLength);
    minutesSpin = new CUpDown(minutes, 0, mostMinutes, this, {.wraps = true, .arrowKeys = true});
    // The seconds keep their room while hidden, as wide as the label asks for the most they
    // show: nothing moves when a user whose shift has seconds is selected.
    seconds = new QLabel(secondsText(secondsPerMinute - 1), this);
    seconds->setMinimumWidth(seconds->sizeHint().width());
    QSizePolicy keptRoom = seconds->sizePolicy();
    keptRoom.setRetainSizeWhenHidden(true);
    seconds->setSizePolicy(keptRoom);
    seconds->hide();
    passwordButton = new QPushButton(QStringLiteral("Change &Password..."), this);
    deleteButton = new QPushButton(QStringLiteral("&Delete"), this);
    // Alt+N is the name field's: with both, Alt+N would only move between them.
    newButton = new QPushButton(QStringLiteral("Ne&w..."), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* fields = new QGridLayout;
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), this);
    nameLabel->setBuddy(name);
    fields->addWidget(nameLabel, 0, 0);
    fields->addWidget(name, 0, 1);
    fields->addWidget(clearanceLabel, 1, 0);
    fields->addWidget(clearance, 1, 1);
    // Each field has its arrows against its right and its unit after them; the seconds of a
    // shift that a tool set to the second follow, as they are kept.
    auto* shift = new QHBoxLayout;
    const auto field = [this](QWidget* edit, QWidget* arrows, const QString& unit) {
        auto* joined = new QHBoxLayout;
        joined->setSpacing(0);
        joined->addWidget(edit);
        joined->addWidget(arrows);
        joined->addSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this));
        joined->addWidget(new QLabel(unit, this));
        return joined;
    };
    shift->addLayout(field(hours, hoursSpin, QStringLiteral("h")));
    shift->addLayout(field(minutes, minutesSpin, QStringLiteral("min")));
    shift->addWidget(seconds);
    fields->addWidget(new QLabel(QStringLiteral("Shift length:"), this), 2, 0);
    fields->addLayout(shift, 2, 1);
    fields->addWidget(passwordButton, 3, 1);
    auto* side = new QVBoxLayout;
    auto* usersLabel = new QLabel(QStringLiteral("&Users:"), this);
    usersLabel->setBuddy(list);
    side->addWidget(usersLabel);
    side->addWidget(list);
    auto* top = new QHBoxLayout;
    top->addLayout(side);
    top->addLayout(fields);
    auto* lower = new QHBoxLayout;
    lower->addWidget(newButton);
    lower->addWidget(deleteButton);
    lower->addStretch();
    lower->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(lower);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(newButton, &QPushButton::clicked, this, [this] { onNew(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { onDelete(); });
    connect(passwordButton, &QPushButton::clicked, this, [this] { onChangePassword(); });
    connect(list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { selectionChanged(item); });
    connect(hours, &QLineEdit::textChanged, this, [this] { showSeconds(); });
    connect(minutes, &QLineEdit::textChanged, this, [this] { showSeconds(); });

    // The table is read without the lock, as every writer of it runs in this thread or
    // replaces entries only under the lock that OK takes.
    const guserEntry* signedOn = session.signedOnUser;
    forEachUser(session.users, [&](guserEntry& user) {
        auto* copy = new guserEntry(user);
        if (&user == signedOn) copy->level = ownEntryMark;
        m_copy.insert(copy);
        QSignalBlocker quiet(list);
        addItem(*copy);
    });
    if (list->count() > 0) list->setCurrentRow(0);
    list->updateHorizontalExtent();
}

QListWidgetItem* CUsersDialog::addItem(guserEntry& user) {
    auto* item = new QListWidgetItem(gui::latin1(user.name));
    item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&user)));
    list->addItem(item);
    return item;
}

void CUsersDialog::selectQuietly(QListWidgetItem* item) {
    QSignalBlocker quiet(list);
    list->setCurrentItem(item);
}

void CUsersDialog::selectionChanged(QListWidgetItem* item) {
    if (m_current != nullptr && !storeUser(*m_current)) {
        selectQuietly(m_currentItem);
        // The list tells of the move before it is done with it (a click selects the row it
        // moved to after telling): the selection goes back once more after the list.
        QMetaObject::invokeMethod(this, [this] { selectQuietly(m_currentItem); }, Qt::QueuedConnection);
        return;
    }
    m_currentItem = item;
    m_current = entryOf(item);
    if (m_current) showUser(*m_current);
}

void CUsersDialog::showUser(guserEntry& user) {
    name->setText(gui::latin1(user.name));
    name->setModified(false);
    const bool choosable = !user.builtIn && user.level >= guserLevelNone && user.level <= guserLevelAdministrator;
    clearanceLabel->setEnabled(choosable);
    clearance->setEnabled(choosable);
    clearance->setCurrentIndex(choosable ? user.level - 1 : administratorIndex);
    if (user.shiftLength == 0) {
        hours->clear();
        minutes->clear();
    } else {
        hours->setValue(user.shiftLength / millisecondsPerHour);
        minutes->setValue(user.shiftLength / millisecondsPerMinute % minutesPerHour);
    }
    m_shownHours = hours->text();
    m_shownMinutes = minutes->text();
    m_shownSeconds = user.shiftLength / millisecondsPerSecond % secondsPerMinute;
    showSeconds();
}

void CUsersDialog::showSeconds() {
    // A shift typed here is whole minutes: the seconds go with the first keystroke.
    const bool kept = m_shownSeconds != 0 && hours->text() == m_shownHours && minutes->text() == m_shownMinutes;
    seconds->setText(secondsText(m_shownSeconds));
    seconds->setVisible(kept);
}

bool CUsersDialog::storeUser(guserEntry& user) {
    if (name->isModified() && gui::refusedOutsideLatin1({name})) return false;
    const gstr newName = gui::toLatin1(name->text());
    if (name->isModified() && newName.length() > 0 && newName.view() != user.name.view()) {
        if (m_copy.find(newName)) {
            gui::showTableText(stringUserExists, gmbOk);
            name->setFocus();
            name->selectAll();
            return false;
        }
        m_copy.remove(&user);
        user.name.assignFrom(newName);
        m_copy.insert(&user);
        // The item keeps its place in the selection; only its text and order change.
        QListWidgetItem* item = m_currentItem;
        {
            QSignalBlocker quiet(list);
            item->setText(gui::latin1(newName));
            list->sortItems();
            list->setCurrentItem(item);
        }
        name->setModified(false);
    }
    // The boxes show whole minutes of a shift that a tool may have set to the second: a
    // shift whose boxes still read as shown is kept as it is, seconds and all, so that a
    // short limit never turns into none. A shift typed here is the hours and minutes typed.
    const bool shiftTyped = hours->text() != m_shownHours || minutes->text() != m_shownMinutes;
    const uint64_t shift = uint64_t{hours->getValueOrZero()} * millisecondsPerHour +
                           uint64_t{minutes->getValueOrZero()} * millisecondsPerMinute;
    if (shiftTyped && shift > longestShift) {
        guiMessageBox(gstr(shiftTooLongMessage), gmbOk);
        hours->setFocus();
        hours->selectAll();
        return false;
    }
    if (!user.builtIn && user.level != ownEntryMark) user.level = clearance->currentIndex() + 1;
    if (shiftTyped) user.shiftLength = static_cast<uint32_t>(shift);
    return true;
}

void CUsersDialog::onNew() {
    if (m_current != nullptr && !storeUser(*m_current)) return;
    CNewUserDialog dialog(m_copy, this);
    if (runDialog(dialog) != QDialog::Accepted || dialog.newEntry == nullptr) return;
    QListWidgetItem* item;
    {
        QSignalBlocker quiet(list);
        item = addItem(*dialog.newEntry);
        list->setCurrentItem(item);
    }
    m_currentItem = item;
    m_current = dialog.newEntry;
    showUser(*m_current);
    list->updateHorizontalExtent();
}

void CUsersDialog::onDelete() {
    // Only the entry the list shows selected is ever deleted.
    if (m_current == nullptr || m_currentItem == nullptr || list->currentItem() != m_currentItem) return;
    if (m_current->builtIn) {
        gui::showTableText(stringCannotDeleteBuiltIn, gmbOk);
        return;
    }
    if (m_current->level == ownEntryMark) {
        gui::showTableText(stringCannotDeleteSelf, gmbOk);
        return;
    }
    const int row = list->row(m_currentItem);
    {
        QSignalBlocker quiet(list);
        delete list->takeItem(row);
    }
    delete m_copy.remove(m_current);
    m_current = nullptr;
    m_currentItem = nullptr;
    if (list->count() > 0) {
        QSignalBlocker quiet(list);
        list->setCurrentRow(row < list->count() ? row : row - 1);
    }
    selectionChanged(list->currentItem());
    list->updateHorizontalExtent();
}

void CUsersDialog::onChangePassword() {
    if (m_current == nullptr) return;
    if (m_current->level == ownEntryMark) {
        CChangePasswordDialog dialog(*m_current, this);
        runDialog(dialog);
        return;
    }
    CNewPasswordDialog dialog(gstr(), this);
    if (runDialog(dialog) == QDialog::Accepted)
        passwordDigest(gsecuritySession().salt, m_current->userId, dialog.password, m_current->digest);
}

void CUsersDialog::accept() {
    gsignOnSession& session = gsecuritySession();
    if (m_current != nullptr && !storeUser(*m_current)) return;
    guserDatabase::pendingSave save;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        // Whoever is signed on now, which need not be the user marked when the dialog
        // opened: a sign-on from elsewhere may have taken over meanwhile.
        const bool signedOnFromTable = session.signedOnUser != nullptr && session.signedOnUser->origin == nullptr;
        const uint32_t signedOnId = signedOnFromTable ? session.signedOnUser->userId : 0;
        session.users.swap(m_copy);
        forEachUser(session.users, [](guserEntry& user) {
            if (user.level == ownEntryMark) user.level = guserLevelAdministrator;
        });
        if (signedOnFromTable) {
            if (guserEntry* again = gfindUserById(session.users, signedOnId)) {
                session.signedOnUser = again;
            } else {
                // Deleted here while signed on elsewhere: that sign-on ends before its
                // entry goes with the old table.
                signOff(session, session.signedOnConnection);
            }
        }
        save = guserDatabase::prepareSave(session);
    }
    // Written after the lock and off the window's thread: neither the threads that ask who is
    // signed on nor the window wait on the disk.
    guserDatabase::storeAway(std::move(save));
    QDialog::accept();
}
