#include "app/dialogs/cimagelibrarydialog.h"

#include <QCheckBox>
#include <QComboBox>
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
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"
#include "station/gstationloader.h"

namespace {

// The field's width, in characters of a path.
constexpr int shownPathLength = 40;

gregistryKey listKey() { return gregistryKey(CImageLibraryDialog::listSection, gregistryKey::currentUser); }

// A path's bytes as an entry of the list keeps them.
QVariant libraryPathData(const gstr& path) { return QByteArray(path.data(), qsizetype(path.length())); }

// A reload is offered only for the local station's own library: one that came with a
// remote station's pictures does not reload.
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
    libraries->setEditable(true);
    libraries->setInsertPolicy(QComboBox::NoInsert);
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
        libraries->addItem(gui::fromFileName(path), libraryPathData(path));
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

void CImageLibraryDialog::chosen(int entry) {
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
    if (m_typed) return gui::toFileName(libraries->currentText());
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
    const QString text = libraries->currentText();
    const gstr path = text.isEmpty() ? gstr() : fieldPath();
    if (text.isEmpty()) {
        gimageLibrary::clearFileName();
    } else {
        // Another file than the record's: the name follows the path (its last part).
        if (path.view() != m_library.path.view()) {
            const std::string_view bytes = path.view();
            const size_t slash = bytes.find_last_of('/');
            const std::string_view name = slash == std::string_view::npos ? bytes : bytes.substr(slash + 1);
            m_library.name.assign(name.data(), static_cast<int32_t>(name.size()));
        }
        m_library.path.assignFrom(path);
        gimageLibrary::setFileName(m_library);
    }
    if (updateScreens->isChecked()) {
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().reloadAll();
    }
    storeList(text, path);
    QDialog::accept();
}

void CImageLibraryDialog::storeList(const QString& text, const gstr& path) {
    if (m_selected >= 0) libraries->removeItem(m_selected);
    if (!text.isEmpty()) libraries->insertItem(0, text, libraryPathData(path));
    const int count = std::min(libraries->count(), remembered);
    const gregistryKey key = listKey();
    key.writeInt(countValue, count);
    for (int i = 0; i < count; ++i) key.writeString(gregistryKey::listEntryName(i).c_str(), entryPath(i).c_str());
}
