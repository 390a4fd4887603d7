#include "app/controls/gfilebox.h"

#include <fnmatch.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/controls/guitext.h"
#include "foundation/gnamedtext.h"
#include "platform/file.h"
#include "resources/stringids.h"

namespace {

constexpr int fileBoxWidth = 600;
constexpr int fileBoxHeight = 400;
// Where an entry keeps its name's bytes and its kind.
constexpr int entryNameRole = Qt::UserRole;
constexpr int entryKindRole = Qt::UserRole + 1;

QString shownName(const std::string& bytes) { return gui::fromFileName(gstr(bytes.data(), static_cast<int32_t>(bytes.size()))); }

// A text of the string table that names a file, and the reason the system gave, if any.
QString namingText(uint32_t id, const std::string& path, int error = 0) {
    const gstr name(path.data(), static_cast<int32_t>(path.size()));
    const gstr reason(error != 0 ? std::strerror(error) : "");
    return gui::withFileNames(gnamedText::format(id, {gsystemName(name), gsystemName(reason)}).marked());
}

// The folder of the last file a box chose: where a box without a path of its own starts
// (the window's thread only).
std::string& lastChosenFolder() {
    static std::string folder;
    return folder;
}

std::string workingFolder() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string("/");
}

// A name in a folder: the two joined by one "/".
std::string fileBoxJoin(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The patterns of a filter "Description (pattern pattern...)".
std::vector<std::string> patternsOf(const QString& filter) {
    std::vector<std::string> patterns;
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return patterns;
    for (const QString& p : filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const gstr bytes = gui::toFileName(p);
        patterns.emplace_back(bytes.view());
    }
    return patterns;
}

}  // namespace

void gshowAside(QWidget* owner, QPointer<QMessageBox>& shown, const gmakeQuestionBox& make, const QString& text,
                bool yesNo, bool defaultNo, std::function<void()> onYes) {
    QMessageBox* box = nullptr;
    if (make) {
        box = make(owner, text, owner->windowTitle(), yesNo);
    } else {
        box = new QMessageBox(yesNo ? QMessageBox::Question : QMessageBox::Warning, owner->windowTitle(), QString(),
                              yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
        // A file's name may hold anything, "<b>" too: it is shown as it stands.
        box->setTextFormat(Qt::PlainText);
        box->setText(text);
    }
    if (yesNo && defaultNo) box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    shown = box;
    QObject::connect(box, &QMessageBox::finished, owner, [&shown, box, onYes = std::move(onYes)] {
        const QAbstractButton* clicked = box->clickedButton();
        const bool yes = clicked != nullptr && box->standardButton(const_cast<QAbstractButton*>(clicked)) == QMessageBox::Yes;
        shown = nullptr;
        if (yes && onYes) onYes();
    });
    // The owner's loop goes on meanwhile; the box goes with its owner's close.
    box->open();
}

void gtakeAsideAway(QWidget* owner, QPointer<QMessageBox>& shown) {
    if (!shown) return;
    QMessageBox* box = shown;
    shown = nullptr;
    QObject::disconnect(box, nullptr, owner, nullptr);
    box->close();
}

gfileBox::gfileBox(gfileBoxSetup setup, QWidget* parent) : QDialog(parent), m_setup(std::move(setup)) {
    if (!m_setup.fileSystem) m_setup.fileSystem = gsystemBoxFileSystem();
    m_filters = m_setup.nameFilters;
    const bool saving = m_setup.mode == gfileDialogMode::save;
    setWindowTitle(!m_setup.title.isEmpty() ? m_setup.title
                                            : gui::stringText(saving ? stringFileBoxSaveTitle : stringFileBoxOpenTitle));
    setSizeGripEnabled(true);

    auto* layout = new QGridLayout(this);
    auto* lookIn = new QLabel(gui::stringText(stringFileBoxLookIn), this);
    m_folderEdit = new QLineEdit(this);
    m_folderEdit->setObjectName(QStringLiteral("lookInEdit"));
    lookIn->setBuddy(m_folderEdit);
    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("upButton"));
    up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    up->setToolTip(gui::stringText(stringFileBoxUp));
    up->setAutoRaise(true);
    layout->addWidget(lookIn, 0, 0);
    layout->addWidget(m_folderEdit, 0, 1);
    layout->addWidget(up, 0, 2);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1, 0, 1, 3);

    auto* nameLabel = new QLabel(gui::stringText(stringFileBoxFileName), this);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("fileNameEdit"));
    nameLabel->setBuddy(m_nameEdit);
    auto* typeLabel = new QLabel(gui::stringText(stringFileBoxFilesOfType), this);
    m_filterBox = new QComboBox(this);
    m_filterBox->setObjectName(QStringLiteral("fileTypeCombo"));
    m_filterBox->addItems(m_filters);
    m_filterBox->setEnabled(!m_filters.isEmpty());
    typeLabel->setBuddy(m_filterBox);
    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    m_acceptButton = buttons->addButton(gui::stringText(saving ? stringFileBoxSave : stringFileBoxOpen),
                                        QDialogButtonBox::AcceptRole);
    m_acceptButton->setDefault(true);
    buttons->addButton(gui::stringText(stringDialogCancel), QDialogButtonBox::RejectRole);
    layout->addWidget(nameLabel, 2, 0);
    layout->addWidget(m_nameEdit, 2, 1);
    layout->addWidget(typeLabel, 3, 0);
    layout->addWidget(m_filterBox, 3, 1);
    layout->addWidget(buttons, 2, 2, 2, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    layout->addWidget(m_status, 4, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    resize(fileBoxWidth, fileBoxHeight);

    m_listBound.setSingleShot(true);
    m_lookBound.setSingleShot(true);
    connect(&m_listBound, &QTimer::timeout, this, [this] {
        if (m_listWaited != 0) tell(namingText(stringFileBoxFolderNotAnswering, m_folder));
    });
    connect(&m_lookBound, &QTimer::timeout, this, [this] {
        if (m_lookWaited != 0) tell(namingText(stringFileBoxFileNotAnswering, m_lookPath));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &gfileBox::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &gfileBox::reject);
    connect(up, &QToolButton::clicked, this, &gfileBox::goUp);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &gfileBox::entryChosen);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) { entrySelected(item); });
    // What the user types anew is what the box looks at next: an answer still awaited is not.
    connect(m_nameEdit, &QLineEdit::textEdited, this, [this] { m_lookWaited = 0; });
    connect(m_filterBox, &QComboBox::currentIndexChanged, this, [this] {
        m_patterns = patternsOf(m_filterBox->currentText());
        showEntries();
    });
    m_patterns = patternsOf(m_filterBox->currentText());

    // The folder and name it starts with, split by their bytes; the folder is listed away.
    std::string start = m_setup.startPath;
    std::string folder;
    if (start.empty()) {
        folder = lastChosenFolder().empty() ? workingFolder() : lastChosenFolder();
    } else if (start.back() == '/') {
        folder = start;
    } else {
        folder = platform::folderOf(start);
        const std::string_view name = platform::lastPart(start);
        m_selectedName = std::string(name);
        m_selectedShown = shownName(m_selectedName);
        m_nameEdit->setText(m_selectedShown);
    }
    if (folder.empty() || folder.front() != '/') folder = folder == "." ? workingFolder() : fileBoxJoin(workingFolder(), folder);
    listFolder(folder);
    m_nameEdit->setFocus();
}

gfileBox::~gfileBox() {
    // Threads still asking for this box go no further than they must.
    m_listWanted->store(0);
}

QString gfileBox::statusText() const { return m_status->text(); }

QStringList gfileBox::shownNames() const {
    QStringList names;
    for (int i = 0; i < m_list->count(); ++i) names << m_list->item(i)->text();
    return names;
}

void gfileBox::tell(const QString& text) {
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

std::string gfileBox::pathOf(const std::string& name) const { return fileBoxJoin(m_folder, name); }

std::string gfileBox::typedName() const {
    const QString text = m_nameEdit->text();
    if (!m_selectedName.empty() && text == m_selectedShown) return m_selectedName;
    const gstr bytes = gui::toFileName(text);
    return std::string(bytes.view());
}

void gfileBox::listFolder(std::string folder) {
    const uint64_t id = ++m_nextId;
    m_listWaited = id;
    m_listWanted->store(id);
    m_folder = std::move(folder);
    m_folderEdit->setText(shownName(m_folder));
    m_entries.clear();
    showEntries();
    tell(QString());
    m_listBound.start(m_setup.answerBound);
    const bool asked = m_asker.ask([fs = m_setup.fileSystem, folder = m_folder, id, wanted = m_listWanted,
                                    this](const gawayAsker::poster& post) {
        // "." and ".." are the system's to resolve; the folder as it resolves them is shown.
        std::string whole = platform::absolutePath(folder);
        gfolderListing listing = fs->list(whole);
        std::vector<std::string> unknown;
        for (const gfolderEntry& entry : listing.entries) {
            if (entry.kind == gentryKind::unknown) unknown.push_back(entry.name);
        }
        if (!post([this, id, whole, listing = std::move(listing)] { listed(id, whole, listing); })) return;
        // Each link is looked at on its own: one that leads into a file system that does not
        // answer holds back none of the others.
        for (const std::string& name : unknown) {
            if (wanted->load() != id) return;
            const gpathLook look = fs->look(fileBoxJoin(whole, name));
            if (!post([this, id, name, look] { resolved(id, name, look); })) return;
        }
    });
    if (!asked) {
        m_listWaited = 0;
        m_listBound.stop();
        tell(namingText(stringFileBoxTooManyWaiting, m_folder));
    }
}

void gfileBox::listed(uint64_t id, std::string folder, gfolderListing listing) {
    if (id != m_listWaited) return;
    m_listWaited = 0;
    m_listBound.stop();
    m_folder = std::move(folder);
    m_folderEdit->setText(shownName(m_folder));
    if (listing.error != 0) {
        tell(namingText(stringFileBoxFolderUnlisted, m_folder, listing.error));
    } else if (m_lookWaited == 0) {
        tell(QString());
    }
    m_entries.clear();
    for (gfolderEntry& entry : listing.entries) m_entries.push_back({std::move(entry.name), entry.kind});
    showEntries();
}

void gfileBox::resolved(uint64_t id, std::string name, gpathLook look) {
    if (id != m_listWanted->load()) return;
    for (shownEntry& entry : m_entries) {
        if (entry.name != name) continue;
        entry.kind = look.what == gpathLook::kind::folder ? gentryKind::folder : gentryKind::file;
        showEntries();
        return;
    }
}

bool gfileBox::entryPasses(const shownEntry& entry) const {
    // As the toolkit's box did: hidden names are not shown.
    if (entry.name.empty() || entry.name.front() == '.') return false;
    if (entry.kind == gentryKind::folder || m_patterns.empty()) return true;
    return std::any_of(m_patterns.begin(), m_patterns.end(), [&entry](const std::string& pattern) {
        return ::fnmatch(pattern.c_str(), entry.name.c_str(), FNM_CASEFOLD) == 0;
    });
}

void gfileBox::showEntries() {
    const QListWidgetItem* current = m_list->currentItem();
    const QByteArray currentName = current != nullptr ? current->data(entryNameRole).toByteArray() : QByteArray();
    struct row {
        QString shown;
        const shownEntry* entry;
    };
    std::vector<row> rows;
    for (const shownEntry& entry : m_entries) {
        if (entryPasses(entry)) rows.push_back({shownName(entry.name), &entry});
    }
    std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) {
        const bool aFolder = a.entry->kind == gentryKind::folder;
        const bool bFolder = b.entry->kind == gentryKind::folder;
        if (aFolder != bFolder) return aFolder;
        const int byText = a.shown.compare(b.shown, Qt::CaseInsensitive);
        return byText != 0 ? byText < 0 : a.entry->name < b.entry->name;
    });
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon linkIcon = style()->standardIcon(QStyle::SP_FileLinkIcon);
    for (const row& r : rows) {
        const gentryKind kind = r.entry->kind;
        auto* item = new QListWidgetItem(kind == gentryKind::folder ? folderIcon : kind == gentryKind::file ? fileIcon : linkIcon,
                                         r.shown, m_list);
        const QByteArray name(r.entry->name.data(), qsizetype(r.entry->name.size()));
        item->setData(entryNameRole, name);
        item->setData(entryKindRole, static_cast<int>(kind));
        if (!currentName.isEmpty() && name == currentName) m_list->setCurrentItem(item);
    }
}

void gfileBox::entrySelected(QListWidgetItem* item) {
    if (item == nullptr || static_cast<gentryKind>(item->data(entryKindRole).toInt()) == gentryKind::folder) return;
    const QByteArray name = item->data(entryNameRole).toByteArray();
    m_selectedName.assign(name.constData(), size_t(name.size()));
    m_selectedShown = item->text();
    m_nameEdit->setText(m_selectedShown);
    m_lookWaited = 0;
}

void gfileBox::entryChosen(QListWidgetItem* item) {
    if (item == nullptr || m_question) return;
    const QByteArray bytes = item->data(entryNameRole).toByteArray();
    const std::string name(bytes.constData(), size_t(bytes.size()));
    if (static_cast<gentryKind>(item->data(entryKindRole).toInt()) == gentryKind::folder) {
        listFolder(pathOf(name));
        return;
    }
    entrySelected(item);
    lookAt(pathOf(name));
}

void gfileBox::enterTypedFolder() {
    const gstr typed = gui::toFileName(m_folderEdit->text());
    std::string folder(typed.view());
    if (folder.empty()) return;
    listFolder(folder.front() == '/' ? folder : pathOf(folder));
}

void gfileBox::goUp() {
    if (m_folder == "/") return;
    std::string folder = m_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    listFolder(platform::folderOf(folder));
}

void gfileBox::accept() {
    // A question open takes its own answer first.
    if (m_question) return;
    const QWidget* focus = focusWidget();
    if (focus == m_folderEdit) {
        enterTypedFolder();
        return;
    }
    QListWidgetItem* current = m_list->currentItem();
    if (focus == m_list && current != nullptr) {
        entryChosen(current);
        return;
    }
    const std::string name = typedName();
    if (name.empty()) {
        if (current != nullptr && static_cast<gentryKind>(current->data(entryKindRole).toInt()) == gentryKind::folder)
            entryChosen(current);
        return;
    }
    lookAt(name.front() == '/' ? name : pathOf(name));
}

void gfileBox::lookAt(std::string path) {
    const uint64_t id = ++m_nextId;
    m_lookWaited = id;
    m_lookPath = std::move(path);
    m_lookBound.start(m_setup.answerBound);
    const bool asked = m_asker.ask([fs = m_setup.fileSystem, path = m_lookPath, suffix = m_setup.defaultSuffix, id,
                                    this](const gawayAsker::poster& post) {
        std::string whole = platform::absolutePath(path);
        gpathLook look = fs->look(whole);
        // A name typed without an extension, that is no folder, takes the default one.
        const std::string_view last = platform::lastPart(whole);
        if (look.what != gpathLook::kind::folder && !suffix.empty() && !last.empty() &&
            last.find('.') == std::string_view::npos) {
            whole += "." + suffix;
            look = fs->look(whole);
        }
        post([this, id, whole, look] { looked(id, whole, look); });
    });
    if (!asked) {
        m_lookWaited = 0;
        m_lookBound.stop();
        tell(namingText(stringFileBoxTooManyWaiting, m_lookPath));
    }
}

void gfileBox::looked(uint64_t id, std::string path, gpathLook look) {
    if (id != m_lookWaited || m_question) return;
    m_lookWaited = 0;
    m_lookBound.stop();
    tell(QString());
    const std::string name(platform::lastPart(path));
    switch (look.what) {
    case gpathLook::kind::folder:
        m_nameEdit->clear();
        m_selectedName.clear();
        listFolder(path);
        return;
    case gpathLook::kind::failed:
        tell(namingText(stringFileBoxFileUnreadable, path, look.error));
        return;
    case gpathLook::kind::missing:
        switch (m_setup.mode) {
        case gfileDialogMode::openExisting:
            gshowAside(this, m_question, m_setup.makeBox, namingText(stringFileBoxNotFound, name), false, false, nullptr);
            return;
        case gfileDialogMode::openOrCreate:
            gshowAside(this, m_question, m_setup.makeBox, namingText(stringFileBoxCreate, path), true, false,
                       [this, path] { choose(path); });
            return;
        case gfileDialogMode::save: choose(path); return;
        }
        return;
    case gpathLook::kind::file:
        if (m_setup.mode == gfileDialogMode::save && m_setup.askBeforeReplacing) {
            gshowAside(this, m_question, m_setup.makeBox, namingText(stringFileBoxReplace, name), true, true,
                       [this, path] { choose(path); });
            return;
        }
        choose(path);
        return;
    }
}

void gfileBox::choose(std::string path) {
    lastChosenFolder() = platform::folderOf(path);
    m_chosen = std::move(path);
    done(QDialog::Accepted);
}

void gfileBox::done(int result) {
    gtakeAsideAway(this, m_question);
    m_listWanted->store(0);
    m_lookWaited = 0;
    m_listWaited = 0;
    m_listBound.stop();
    m_lookBound.stop();
    QDialog::done(result);
}
