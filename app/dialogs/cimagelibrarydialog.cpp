#include "app/dialogs/cimagelibrarydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>
#include <algorithm>
#include <string>
#include <string_view>

#include "app/controls/guitext.h"
#include "foundation/gmutex.h"
#include "foundation/gregistrykey.h"
#include "platform/file.h"
#include "resources/stringids.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "station/gstationloader.h"

namespace {

// The field's width, in characters of a path.
constexpr int shownPathLength = 40;

gregistryKey listKey() { return gregistryKey(CImageLibraryDialog::listSection, gregistryKey::currentUser); }

// A path's bytes as an entry of the list keeps them.
QVariant libraryPathData(const gstr& path) { return QByteArray(path.data(), qsizetype(path.length())); }

// The text an entry is completed by: its bytes, one character each, so that what is typed
// completes only an entry whose bytes begin with the typed text's.
constexpr int libraryCompletionRole = Qt::UserRole + 1;
QString libraryCompletionText(const gstr& path) { return QString::fromLatin1(path.data(), qsizetype(path.length())); }

// Completes a typed path from the remembered entries by the bytes it is spelt in (the
// locale's set, as names are read), letter case and all: names are the system's bytes, and
// the toolkit's own completer, which folds case, would offer "lib.lib" for "LIB.lib" and the
// byte C5 for "å". It keeps the bytes of the entry it completed the text with, until the
// text changes again.
class libraryPathCompleter : public QCompleter {
public:
    libraryPathCompleter(QAbstractItemModel* model, QObject* parent) : QCompleter(model, parent) {
        setCaseSensitivity(Qt::CaseSensitive);
        setCompletionRole(libraryCompletionRole);
        setCompletionMode(QCompleter::InlineCompletion);
    }
    QStringList splitPath(const QString& path) const override {
        m_completedText.clear();
        return {libraryCompletionText(gui::toFileName(path))};
    }
    QString pathFromIndex(const QModelIndex& index) const override {
        m_completedText = index.data(Qt::DisplayRole).toString();
        m_completedBytes = index.data(libraryCompletionRole).toString().toLatin1();
        return m_completedText;
    }
    // The bytes of the entry whose text the field shows by a completion; null otherwise.
    gstr completedPath(const QString& shown) const {
        if (m_completedText.isEmpty() || shown != m_completedText) return gstr();
        return gstr(m_completedBytes.constData(), static_cast<int32_t>(m_completedBytes.size()));
    }

private:
    mutable QString m_completedText;
    mutable QByteArray m_completedBytes;
};

// A reload is offered only for the local station's own library: one that came with a
// remote station's pictures does not reload.
// The window takes the station mutex without a bound: every holder does only short work
// in memory (a load's parse of bytes read before and its lookups in the library's bytes read
// before, an unload's emptying of the tables, a transfer's encoding of the pictures before it
// sends them, the digest's copy, an offer of bytes); no holder opens a file, waits on a peer
// or a device, or asks the user.
bool screensCanReload() {
    if (gstationLoaded.load() == 0) return false;
    gmutexLock lock(gstationMutex, gtimeout::infinite);
    const gbitmapHashtable& images = glocalImageLibrary();
    return images.defaultEntry() != nullptr && images.reloadBlocked == 0;
}

}  // namespace

CImageLibraryDialog::CImageLibraryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Image library"));
    setModal(true);
    libraries = new QComboBox(this);
    // Leaving the field (Tab, Enter), the combo box takes an entry that reads as its text.
    // The field's signals reach this dialog before and after the combo box's own, so that
    // an entry taken so is known from one the user chose.
    auto* field = new QLineEdit(libraries);
    for (const auto leaving : {&QLineEdit::editingFinished, &QLineEdit::returnPressed})
        connect(field, leaving, this, [this] { m_matchingText = true; });
    libraries->setLineEdit(field);
    for (const auto leaving : {&QLineEdit::editingFinished, &QLineEdit::returnPressed})
        connect(field, leaving, this, [this] { m_matchingText = false; });
    libraries->setInsertPolicy(QComboBox::NoInsert);
    m_completer = new libraryPathCompleter(libraries->model(), libraries);
    libraries->setCompleter(m_completer);
    libraries->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    libraries->setMinimumContentsLength(shownPathLength);
    auto* label = new QLabel(QStringLiteral("&Select image library:"), this);
    label->setBuddy(libraries);
    updateScreens = new QCheckBox(QStringLiteral("&Update local screens"), this);
    browseButton = new QPushButton(QStringLiteral("&Browse..."), this);
    useNoneButton = new QPushButton(QStringLiteral("Use &None"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
    buttons->addButton(browseButton, QDialogButtonBox::ActionRole);
    buttons->addButton(useNoneButton, QDialogButtonBox::ActionRole);
    for (QPushButton* b : {browseButton, useNoneButton}) b->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    connect(useNoneButton, &QPushButton::clicked, this, [this] { useNone(); });
    connect(libraries->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { edited(text); });
    connect(libraries, &QComboBox::activated, this, [this](int entry) { chosen(entry); });

    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(libraries, 1, 0);
    layout->addWidget(updateScreens, 2, 0);
    layout->setRowStretch(3, 1);
    layout->addWidget(buttons, 0, 1, 4, 1);

    const gregistryKey key = listKey();
    const int count = std::clamp(key.readInt(countValue, 0), 0, remembered);
    // Each entry keeps the bytes it was stored with; its text only shows them.
    for (int i = 0; i < count; ++i) {
        const gstr path = key.readString(gregistryKey::listEntryName(i).c_str(), missingEntry);
        addEntry(libraries->count(), path);
    }

    libraries->setCurrentIndex(-1);
    if (gimageLibrary::getFileName(m_library) == 0) {
        useNoneButton->setEnabled(false);
    } else {
        showPath(m_library.path);
    }
    const bool reload = screensCanReload();
    updateScreens->setEnabled(reload);
    updateScreens->setChecked(reload);
}

gstr CImageLibraryDialog::entryPath(int entry) const {
    const QByteArray bytes = libraries->itemData(entry).toByteArray();
    return gstr(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

void CImageLibraryDialog::showPath(const gstr& path) {
    // Two entries may read alike (a name that is no text of the locale's set beside its
    // twin): the bytes decide.
    m_selected = libraries->findData(libraryPathData(path));
    libraries->setCurrentIndex(m_selected);
    if (m_selected < 0) libraries->setEditText(gui::fromFileName(path));
    m_shown.assignFrom(path);
    m_typed = false;
}

void CImageLibraryDialog::addEntry(int entry, const gstr& path) {
    libraries->insertItem(entry, gui::fromFileName(path), libraryPathData(path));
    libraries->setItemData(entry, libraryCompletionText(path), libraryCompletionRole);
}

void CImageLibraryDialog::chosen(int entry) {
    // An entry that the combo box took for the field's text is the field's path only when
    // it has the same bytes (a twin in another spelling reads alike); else the field stays
    // as it was.
    if (m_matchingText && entryPath(entry).view() != fieldPath().view()) return;
    m_selected = entry;
    m_typed = false;
    useNoneButton->setEnabled(true);
}

void CImageLibraryDialog::edited(const QString& text) {
    // Typed text is no entry of the list, even when it reads like one.
    m_selected = -1;
    m_typed = true;
    useNoneButton->setEnabled(!text.isEmpty());
}

gstr CImageLibraryDialog::fieldPath() const {
    if (m_typed) {
        // A completed text is the entry's it was completed from.
        const QString text = libraries->currentText();
        gstr completed = static_cast<const libraryPathCompleter*>(m_completer)->completedPath(text);
        return completed.isNull() ? gui::toFileName(text) : std::move(completed);
    }
    if (m_selected >= 0) return entryPath(m_selected);
    gstr path;
    path.assignFrom(m_shown);
    return path;
}

void CImageLibraryDialog::browse() {
    if (gimageLibrary::chooseFileName(m_library) == 0) return;
    showPath(m_library.path);
    useNoneButton->setEnabled(true);
}

void CImageLibraryDialog::useNone() {
    m_library.name.assignFrom(gstr::nullString);
    m_library.path.assignFrom(gstr::nullString);
    // The entry stays selected: OK takes it off the list.
    libraries->clearEditText();
    m_shown.assignFrom(gstr::nullString);
    m_typed = false;
    useNoneButton->setEnabled(false);
}

void CImageLibraryDialog::accept() {
    if (m_reading) return;
    const QString text = libraries->currentText();
    const gstr path = text.isEmpty() ? gstr() : fieldPath();
    if (!text.isEmpty() && updateScreens->isChecked()) {
        readLibrary(text, path);
        return;
    }
    finish(text, path, nullptr);
}

void CImageLibraryDialog::readLibrary(const QString& text, const gstr& path) {
    gfileName file;
    file.path.assignFrom(path);
    // What memory holds is the only limit: readWhole caps it.
    constexpr uint64_t anyLength = UINT64_MAX;
    m_reading = m_fileAway.read(file, anyLength, stringFileWorkImageLibraryNotRead,
                                [this, text, file](const gwholeRead& why, gfileBytes& bytes) {
                                    m_reading = false;
                                    if (why.result == gwholeRead::outcome::read) return finish(text, file.path, &bytes);
                                    if (gfile::tellFailedRead(file, why)) return readLibrary(text, file.path);
                                    // Not read: the library keeps its built-in picture only,
                                    // as when its file did not open.
                                    finish(text, file.path, nullptr);
                                });
}

void CImageLibraryDialog::finish(const QString& text, const gstr& path, gfileBytes* bytes) {
    if (text.isEmpty()) {
        gimageLibrary::clearFileName();
    } else {
        // Another file than the record's: the name follows the path (its last part).
        if (path.view() != m_library.path.view()) {
            const std::string_view name = platform::lastPart(path.view());
            m_library.name.assign(name.data(), static_cast<int32_t>(name.size()));
        }
        m_library.path.assignFrom(path);
        gimageLibrary::setFileName(m_library);
    }
    if (updateScreens->isChecked()) {
        gstr badLibrary;
        {
            // Short work only, as screensCanReload says: the bytes were read before.
            gmutexLock lock(gstationMutex, gtimeout::infinite);
            glocalImageLibrary().reloadAllFrom(bytes);
            badLibrary = glocalImageLibrary().takeBadLibrary();
        }
        if (!badLibrary.isNull()) gbitmapHashtable::askAboutBadLibrary(badLibrary);
    }
    storeList(text, path);
    QDialog::accept();
}

void CImageLibraryDialog::storeList(const QString& text, const gstr& path) {
    // The entry of the path's bytes moves first, however the field came to name it.
    const int entry = m_selected >= 0 || text.isEmpty() ? m_selected : libraries->findData(libraryPathData(path));
    if (entry >= 0) libraries->removeItem(entry);
    if (!text.isEmpty()) addEntry(0, path);
    const int count = std::min(libraries->count(), remembered);
    const gregistryKey key = listKey();
    key.writeInt(countValue, count);
    for (int i = 0; i < count; ++i) key.writeString(gregistryKey::listEntryName(i).c_str(), entryPath(i).c_str());
}
