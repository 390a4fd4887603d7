#include "app/controls/gfilebox.h"

#include <fnmatch.h>
#include <unistd.h>

#include <QAbstractListModel>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <utility>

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
// The least span between two batches of the looks' answers, and how many times a batch's
// own cost the span after it is at least: taking answers fills at most a part of the
// window's thread, however many come and however large the folder is.
constexpr std::chrono::milliseconds batchSpanLeast{50};
constexpr int64_t batchSpanPerCost = 4;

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

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) : std::string("/");
}

}  // namespace

// The entries of the folder listed, in the locale's order of their shown names (the bytes
// decide between names shown alike), and the rows shown: the folders first, then the
// files the filter lets through, each group in that order. The order is made once per
// listing; an answer that tells an entry's kind changes the rows, which are made again in
// one pass over the entries, once per batch of answers.
class gfileBoxListModel final : public QAbstractListModel {
public:
    struct entry {
        std::string name;
        gentryKind kind;
        QString shown;
    };

    gfileBoxListModel(QObject* parent, QIcon folderIcon, QIcon fileIcon, QIcon linkIcon)
        : QAbstractListModel(parent), m_folderIcon(std::move(folderIcon)), m_fileIcon(std::move(fileIcon)),
          m_linkIcon(std::move(linkIcon)) {}

    void setEntries(std::vector<gfolderEntry> listed) {
        std::vector<entry> entries;
        entries.reserve(listed.size());
        for (gfolderEntry& e : listed) {
            QString shown = shownName(e.name);
            entries.push_back({std::move(e.name), e.kind, std::move(shown)});
        }
        // The default locale as it is now (a collator made without one may keep an older one).
        const QCollator collator{QLocale()};
        std::vector<QCollatorSortKey> keys;
        keys.reserve(entries.size());
        for (const entry& e : entries) keys.push_back(collator.sortKey(e.shown));
        std::vector<size_t> order(entries.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int byLocale = keys[a].compare(keys[b]);
            return byLocale != 0 ? byLocale < 0 : entries[a].name < entries[b].name;
        });
        m_entries.clear();
        m_entries.reserve(entries.size());
        m_byName.clear();
        for (size_t i : order) {
            m_byName.emplace(entries[i].name, m_entries.size());
            m_entries.push_back(std::move(entries[i]));
        }
    }

    void setKind(const std::string& name, gentryKind kind) {
        const auto found = m_byName.find(name);
        if (found != m_byName.end()) m_entries[found->second].kind = kind;
    }

    void setPatterns(std::vector<std::string> patterns) { m_patterns = std::move(patterns); }

    // Makes the rows again. The same number of rows is a new layout whose current and
    // selected entries stay theirs; another number is a new list.
    void show() {
        std::vector<uint32_t> rows;
        for (const bool folders : {true, false}) {
            for (size_t i = 0; i < m_entries.size(); ++i) {
                const entry& e = m_entries[i];
                if ((e.kind == gentryKind::folder) == folders && passes(e)) rows.push_back(static_cast<uint32_t>(i));
            }
        }
        if (rows.size() != m_rows.size()) {
            beginResetModel();
            m_rows.swap(rows);
            endResetModel();
            return;
        }
        if (rows.empty()) return;
        if (rows != m_rows) {
            emit layoutAboutToBeChanged();
            std::vector<int> rowOfEntry(m_entries.size(), -1);
            for (size_t r = 0; r < rows.size(); ++r) rowOfEntry[rows[r]] = static_cast<int>(r);
            const QModelIndexList before = persistentIndexList();
            QModelIndexList after;
            for (const QModelIndex& i : before) after << index(rowOfEntry[m_rows[static_cast<size_t>(i.row())]]);
            m_rows.swap(rows);
            changePersistentIndexList(before, after);
            emit layoutChanged();
        }
        // The kinds, and with them the icons, may have changed where no row moved.
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DecorationRole, entryKindRole});
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    QVariant data(const QModelIndex& at, int role) const override {
        const entry* e = entryAt(at.row());
        if (e == nullptr) return {};
        switch (role) {
        case Qt::DisplayRole: return e->shown;
        case Qt::DecorationRole:
            return e->kind == gentryKind::folder ? m_folderIcon : e->kind == gentryKind::file ? m_fileIcon : m_linkIcon;
        case entryNameRole: return QByteArray(e->name.data(), qsizetype(e->name.size()));
        case entryKindRole: return static_cast<int>(e->kind);
        default: return {};
        }
    }

    const entry* entryAt(int row) const {
        return row >= 0 && size_t(row) < m_rows.size() ? &m_entries[m_rows[size_t(row)]] : nullptr;
    }

    // The row of the entry of that name; -1 when it is not shown.
    int rowOf(const std::string& name) const {
        const auto found = m_byName.find(name);
        if (found == m_byName.end()) return -1;
        const auto at = std::find(m_rows.begin(), m_rows.end(), static_cast<uint32_t>(found->second));
        return at != m_rows.end() ? static_cast<int>(at - m_rows.begin()) : -1;
    }

private:
    bool passes(const entry& e) const {
        // As the toolkit's box did: hidden names are not shown.
        if (e.name.empty() || e.name.front() == '.') return false;
        // A name whose look has not answered (a link into a file system that stopped
        // answering) may be a folder: it shows, with the link's icon, until it is known.
        if (e.kind != gentryKind::file || m_patterns.empty()) return true;
        return std::any_of(m_patterns.begin(), m_patterns.end(), [&e](const std::string& pattern) {
            return ::fnmatch(pattern.c_str(), e.name.c_str(), FNM_CASEFOLD) == 0;
        });
    }

    QIcon m_folderIcon;
    QIcon m_fileIcon;
    QIcon m_linkIcon;
    std::vector<entry> m_entries;
    std::unordered_map<std::string, size_t> m_byName;
    std::vector<std::string> m_patterns;
    std::vector<uint32_t> m_rows;
};

// The answers of a listing's looks, as its thread leaves them for the window's thread: one
// delivery tells that some came, and the window's thread takes all that came by then.
struct gfileBox::lookAnswers {
    std::mutex mutex;
    std::vector<std::pair<std::string, gentryKind>> answers;
    bool told = false;  // a delivery is on its way or the batch timer runs
};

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

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_model = new gfileBoxListModel(this, style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon),
                                    style()->standardIcon(QStyle::SP_FileLinkIcon));
    m_list->setModel(m_model);
    m_list->installEventFilter(this);
    layout->addWidget(m_list, 1, 0, 1, 3);

    auto* nameLabel = new QLabel(gui::stringText(stringFileBoxFileName), this);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("fileNameEdit"));
    m_nameEdit->installEventFilter(this);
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
    m_batchTimer.setSingleShot(true);
    m_batchSpan = batchSpanLeast;
    connect(&m_batchTimer, &QTimer::timeout, this, &gfileBox::takeAnswers);
    connect(&m_listBound, &QTimer::timeout, this, [this] {
        if (m_listWaited != 0) tell(namingText(stringFileBoxFolderNotAnswering, m_folder), true);
    });
    connect(&m_lookBound, &QTimer::timeout, this, [this] {
        if (m_lookWaited != 0) tell(namingText(stringFileBoxFileNotAnswering, m_lookPath));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &gfileBox::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &gfileBox::reject);
    connect(up, &QToolButton::clicked, this, &gfileBox::goUp);
    connect(m_list, &QListView::doubleClicked, this, &gfileBox::entryChosen);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { entrySelected(index); });
    // What the user types anew is what the box looks at next: an answer still awaited is not.
    connect(m_nameEdit, &QLineEdit::textEdited, this, [this] { m_lookWaited = 0; });
    connect(m_filterBox, &QComboBox::currentIndexChanged, this, [this] {
        m_model->setPatterns(patternsOf(m_filterBox->currentText()));
        showEntries();
    });
    m_model->setPatterns(patternsOf(m_filterBox->currentText()));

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
    for (int row = 0; row < m_model->rowCount(); ++row) names << m_model->entryAt(row)->shown;
    return names;
}

bool gfileBox::selectEntry(const std::string& name) {
    const int row = m_model->rowOf(name);
    if (row < 0) return false;
    m_list->setCurrentIndex(m_model->index(row));
    return true;
}

bool gfileBox::answersPending() const {
    if (m_batchTimer.isActive()) return true;
    if (!m_answers) return false;
    std::lock_guard<std::mutex> hold(m_answers->mutex);
    return !m_answers->answers.empty();
}

bool gfileBox::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_list || watched == m_nameEdit) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // Backspace in the name field edits the name.
        const bool backspace = watched == m_list && key->key() == Qt::Key_Backspace && mods == Qt::NoModifier;
        const bool altUp = key->key() == Qt::Key_Up && mods == Qt::AltModifier;
        if (backspace || altUp) {
            goUp();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void gfileBox::tell(const QString& text, bool ofListing) {
    m_statusOfListing = ofListing;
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
    // The user has gone on to another folder: a name looked at before is no longer waited for.
    m_lookWaited = 0;
    m_lookBound.stop();
    m_listWaited = id;
    m_listWanted->store(id);
    m_folder = std::move(folder);
    m_folderEdit->setText(shownName(m_folder));
    m_model->setEntries({});
    showEntries();
    tell(QString());
    m_batchTimer.stop();
    m_batchSpan = batchSpanLeast;
    m_answers = std::make_shared<lookAnswers>();
    m_listBound.start(m_setup.answerBound);
    const bool asked = m_asker.ask(m_folder, [fs = m_setup.fileSystem, folder = m_folder, id, wanted = m_listWanted,
                                              answers = m_answers, lookBound = m_setup.lookBound,
                                              this](const gawayAsker::poster& post) {
        // "." and ".." are the system's to resolve; the folder as it resolves them is shown.
        std::string whole = platform::absolutePath(folder);
        gfolderListing listing = fs->list(whole);
        std::vector<std::string> unknown;
        for (const gfolderEntry& entry : listing.entries) {
            if (entry.kind == gentryKind::unknown) unknown.push_back(entry.name);
        }
        if (!post([this, id, whole, listing = std::move(listing)]() mutable { listed(id, whole, std::move(listing)); }))
            return;
        // The answers wait for the window's thread, which is told once until it takes them.
        const auto answer = [answers, post, id, this](const std::string& name, gentryKind kind) {
            bool tellNow = false;
            {
                std::lock_guard<std::mutex> hold(answers->mutex);
                answers->answers.emplace_back(name, kind);
                tellNow = !std::exchange(answers->told, true);
            }
            if (tellNow) post([this, id] { answersCame(id); });
        };
        glookAtNames(fs, whole, unknown, lookBound, [wanted, id] { return wanted->load() == id; }, answer);
    });
    if (!asked) {
        m_listWaited = 0;
        m_listBound.stop();
        tell(namingText(stringFileBoxTooManyWaiting, m_folder), true);
    }
}

void gfileBox::listed(uint64_t id, std::string folder, gfolderListing listing) {
    if (id != m_listWaited) return;
    m_listWaited = 0;
    m_listBound.stop();
    m_folder = std::move(folder);
    m_folderEdit->setText(shownName(m_folder));
    if (listing.error != 0) {
        tell(namingText(stringFileBoxFolderUnlisted, m_folder, listing.error), true);
    } else if (m_statusOfListing) {
        // What was said of the listing is past; what a look said stays.
        tell(QString());
    }
    m_model->setEntries(std::move(listing.entries));
    showEntries();
}

void gfileBox::answersCame(uint64_t id) {
    // A folder left: its answers were left with it.
    if (id != m_listWanted->load() || m_batchTimer.isActive()) return;
    m_batchTimer.start(m_batchSpan);
}

void gfileBox::takeAnswers() {
    if (!m_answers) return;
    std::vector<std::pair<std::string, gentryKind>> taken;
    {
        std::lock_guard<std::mutex> hold(m_answers->mutex);
        taken.swap(m_answers->answers);
        m_answers->told = false;
    }
    QElapsedTimer cost;
    cost.start();
    for (const auto& [name, kind] : taken) m_model->setKind(name, kind);
    showEntries();
    m_batchSpan = std::max(batchSpanLeast, std::chrono::milliseconds(cost.elapsed() * batchSpanPerCost));
}

void gfileBox::showEntries() {
    const gfileBoxListModel::entry* current = m_model->entryAt(m_list->currentIndex().row());
    const std::string currentName = current != nullptr ? current->name : std::string();
    m_model->show();
    // A new list loses its current entry: the same name is current again, quietly.
    if (!currentName.empty() && !m_list->currentIndex().isValid()) {
        const int row = m_model->rowOf(currentName);
        if (row >= 0) {
            const QSignalBlocker quiet(m_list->selectionModel());
            m_list->setCurrentIndex(m_model->index(row));
        }
    }
}

void gfileBox::entrySelected(const QModelIndex& index) {
    const gfileBoxListModel::entry* entry = m_model->entryAt(index.row());
    if (entry == nullptr || entry->kind == gentryKind::folder) return;
    m_selectedName = entry->name;
    m_selectedShown = entry->shown;
    m_nameEdit->setText(m_selectedShown);
    m_lookWaited = 0;
}

void gfileBox::entryChosen(const QModelIndex& index) {
    const gfileBoxListModel::entry* entry = m_model->entryAt(index.row());
    if (entry == nullptr || m_question) return;
    const std::string path = pathOf(entry->name);
    if (entry->kind == gentryKind::folder) {
        listFolder(path);
        return;
    }
    entrySelected(index);
    lookAt(path);
}

std::string gfileBox::typedPath(const std::string& typed) const {
    if (typed == "~") return homeFolder();
    if (typed.rfind("~/", 0) == 0) return fileBoxJoin(homeFolder(), typed.substr(2));
    return typed.front() == '/' ? typed : pathOf(typed);
}

void gfileBox::enterTypedFolder() {
    const gstr typed = gui::toFileName(m_folderEdit->text());
    const std::string folder(typed.view());
    if (folder.empty()) return;
    listFolder(typedPath(folder));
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
    const QModelIndex current = m_list->currentIndex();
    const gfileBoxListModel::entry* currentEntry = m_model->entryAt(current.row());
    if (focus == m_list && currentEntry != nullptr) {
        entryChosen(current);
        return;
    }
    const std::string name = typedName();
    if (name.empty()) {
        if (currentEntry != nullptr && currentEntry->kind == gentryKind::folder) entryChosen(current);
        return;
    }
    // A listed entry's name is a name of the folder, whatever it spells ("~" too).
    const bool listedName = !m_selectedName.empty() && m_nameEdit->text() == m_selectedShown;
    lookAt(listedName ? pathOf(name) : typedPath(name));
}

void gfileBox::lookAt(std::string path) {
    const uint64_t id = ++m_nextId;
    m_lookWaited = id;
    m_lookPath = std::move(path);
    m_lookBound.start(m_setup.answerBound);
    const bool asked = m_asker.ask(platform::folderOf(m_lookPath), [fs = m_setup.fileSystem, path = m_lookPath,
                                                                   suffix = m_setup.defaultSuffix, id,
                                                                   this](const gawayAsker::poster& post) {
        std::string whole = platform::absolutePath(path);
        gpathLook look = fs->look(whole);
        // A name without an extension that leads to nothing takes the default one; one that
        // is there (a file, a folder, a link that cannot be followed) is taken as it is.
        const std::string_view last = platform::lastPart(whole);
        if (look.what == gpathLook::kind::missing && !suffix.empty() && !last.empty() &&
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
