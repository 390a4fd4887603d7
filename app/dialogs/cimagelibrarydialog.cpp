#include "app/dialogs/cimagelibrarydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <string>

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
    for (int i = 0; i < count; ++i)
        libraries->addItem(gui::fromFileName(key.readString(gregistryKey::listEntryName(i).c_str(), missingEntry)));

    libraries->setCurrentIndex(-1);
    if (gimageLibrary::getFileName(m_library) == 0) {
        useNoneButton->setEnabled(false);
    } else {
        showPath(gui::fromFileName(m_library.path));
    }
    const bool reload = screensCanReload();
    updateScreens->setEnabled(reload);
    updateScreens->setChecked(reload);
}

void CImageLibraryDialog::showPath(const QString& path) {
    m_selected = libraries->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive);
    libraries->setCurrentIndex(m_selected);
    if (m_selected < 0) libraries->setEditText(path);
}

void CImageLibraryDialog::chosen(int entry) {
    m_selected = entry;
    useNoneButton->setEnabled(true);
}

void CImageLibraryDialog::edited(const QString& text) {
    // Typed text is no entry of the list, even when it reads like one.
    m_selected = -1;
    useNoneButton->setEnabled(!text.isEmpty());
}

void CImageLibraryDialog::browse() {
    if (gimageLibrary::chooseFileName(m_library) == 0) return;
    showPath(gui::fromFileName(m_library.path));
    useNoneButton->setEnabled(true);
}

void CImageLibraryDialog::useNone() {
    m_library.name.assignFrom(gstr::nullString);
    m_library.path.assignFrom(gstr::nullString);
    // The entry stays selected: OK takes it off the list.
    libraries->clearEditText();
    useNoneButton->setEnabled(false);
}

void CImageLibraryDialog::accept() {
    const QString text = libraries->currentText();
    if (text.isEmpty()) {
        gimageLibrary::clearFileName();
    } else {
        // A typed path names another file than the record's: the name follows the path.
        if (gui::fromFileName(m_library.path) != text) m_library.name = gui::toFileName(QFileInfo(text).fileName());
        m_library.path = gui::toFileName(text);
        gimageLibrary::setFileName(m_library);
    }
    if (updateScreens->isChecked()) {
        gmutexLock lock(gstationMutex, gtimeout::infinite);
        glocalImageLibrary().reloadAll();
    }
    storeList();
    QDialog::accept();
}

void CImageLibraryDialog::storeList() {
    const QString text = libraries->currentText();
    if (m_selected >= 0) libraries->removeItem(m_selected);
    if (!text.isEmpty()) libraries->insertItem(0, text);
    const int count = std::min(libraries->count(), remembered);
    const gregistryKey key = listKey();
    key.writeInt(countValue, count);
    for (int i = 0; i < count; ++i)
        key.writeString(gregistryKey::listEntryName(i).c_str(), gui::toFileName(libraries->itemText(i)).c_str());
}
