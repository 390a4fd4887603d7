// CUsersDialog: where an administrator adds, renames and deletes users and sets their
// clearance, shift length and password. It edits a copy of the user table; OK puts the
// copy in the table's place and saves it, Cancel drops it.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "security/guserentry.h"

class CExtentListBox;
class CUnsignedEdit;
class CUpDown;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QPushButton;

// The user of the table with that id, or null.
guserEntry* gfindUserById(const guserTable& table, uint32_t userId);

class CUsersDialog : public QDialog {
public:
    // Inside the copy the signed-on user's entry carries this level, which marks it as the
    // operator's own (shown as Administrator, not deletable, changed with the old password).
    static constexpr int32_t ownEntryMark = 5;
    // The longest shift the entry holds: 32 bits of milliseconds.
    static constexpr uint64_t longestShift = UINT32_MAX;
    static constexpr const char* shiftTooLongMessage =
        "The shift length is too long. Please enter at most 1193 hours and 2 minutes.";

    explicit CUsersDialog(QWidget* parent = nullptr);

    // Buttons.
    void onNew();
    void onDelete();
    void onChangePassword();
    // Stores the shown user; when accepted, takes the copy over and saves the table.
    void accept() override;

    // How the dialogs this one opens are run (modally, unless a test replaces it).
    std::function<int(QDialog&)> runDialog = [](QDialog& d) { return d.exec(); };

    guserEntry* currentUser() const { return m_current; }
    guserTable& copy() { return m_copy; }

    CExtentListBox* list = nullptr;
    QLineEdit* name = nullptr;
    QLabel* clearanceLabel = nullptr;
    QComboBox* clearance = nullptr;
    CUnsignedEdit* hours = nullptr;
    CUpDown* hoursSpin = nullptr;
    CUnsignedEdit* minutes = nullptr;
    CUpDown* minutesSpin = nullptr;
    // The seconds of the shift shown, while the fields still show it ("3 s").
    QLabel* seconds = nullptr;
    QPushButton* newButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* passwordButton = nullptr;

private:
    void selectionChanged(QListWidgetItem* item);
    void showUser(guserEntry& user);
    void showSeconds();
    // Takes the fields back into the user; false when they are refused (the dialog stays).
    bool storeUser(guserEntry& user);
    QListWidgetItem* addItem(guserEntry& user);
    // Selects the item without storing or showing anything.
    void selectQuietly(QListWidgetItem* item);

    guserTable m_copy;
    guserEntry* m_current = nullptr;
    // The shift boxes' texts as showUser left them: a shift is stored only when they differ.
    QString m_shownHours;
    QString m_shownMinutes;
    uint32_t m_shownSeconds = 0;
    QListWidgetItem* m_currentItem = nullptr;
};
