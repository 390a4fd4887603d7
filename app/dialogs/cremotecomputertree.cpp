/*
 * Finds computers on the network and shows each as an entry that moves between a tree and a list.
 * A worker thread probes, names the senders and queues entries in a shared block; a timer on the
 * GUI thread empties that queue through addEntry, which drops this computer and known names and
 * puts the rest in the tree. m_known owns the entries, while tree items and list lines carry only
 * plain pointers back to them. startTree has to come before the first entry, since it supplies the
 * root item and the own addresses that addEntry checks.
 */
#include "app/dialogs/cremotecomputertree.h"

#include <QApplication>
#include <QListWidget>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>

#include "app/controls/guitext.h"
#include "foundation/guiservices.h"
#include "net/ghostdiscovery.h"
#include "resources/stringids.h"

namespace {

enum class treePicture { network, domain, computer };

QIcon pictureOf(treePicture picture) {
    QStyle* style = QApplication::style();
    switch (picture) {
    case treePicture::network: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case treePicture::domain: return style->standardIcon(QStyle::SP_DirIcon);
    case treePicture::computer: return style->standardIcon(QStyle::SP_ComputerIcon);
    }
    return {};
}

// Holds the entry's address as an integer, without owning the entry. Root and domain items have no
// such data, which reads as 0, so gremoteEntry::of gives null for them.
constexpr int entryRole = Qt::UserRole;
// The name an item of the tree shows, in the system's bytes: items are found by it.
constexpr int computerNameRole = Qt::UserRole + 1;

QTreeWidgetItem* computerItem(const gstr& name) {
    auto* item = new QTreeWidgetItem(QStringList(gui::fromComputerName(name)));
    item->setData(0, computerNameRole, QByteArray(name.data(), name.length()));
    return item;
}

gstr computerNameOf(const QTreeWidgetItem* item) {
    const QByteArray name = item->data(0, computerNameRole).toByteArray();
    return gstr(name.constData(), static_cast<int32_t>(name.size()));
}

// Inserts the child where the children's texts stay sorted, without regard to case.
void insertSorted(QTreeWidgetItem* parent, QTreeWidgetItem* child) {
    int at = 0;
    // Equal texts are passed over, so a child lands after those of the same name. The scan stops
    // at the first greater text and so relies on the children being sorted already.
    while (at < parent->childCount() &&
           parent->child(at)->text(0).compare(child->text(0), Qt::CaseInsensitive) <= 0)
        ++at;
    parent->insertChild(at, child);
}


}  // namespace

gremoteEntry::gremoteEntry(const gstr& fullName, uint32_t addressNetworkOrder, bool addressOnly)
    : m_domain(""), m_address(addressNetworkOrder), m_addressOnly(addressOnly) {
    m_fullName.assignFrom(fullName);
    m_label.assignFrom(fullName);
    // A dotted address stays whole as the label; splitting it at its first dot would make a false
    // domain of the rest.
    if (addressOnly) return;
    const std::string name(fullName.c_str());
    // Only the first dot splits: "pc1.lab.example" gives the label "pc1" and the domain
    // "lab.example". A name without a dot keeps an empty domain and goes directly under the root.
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return;
    m_label = gstr(name.substr(0, dot).c_str());
    m_domain = gstr(name.substr(dot + 1).c_str());
}

bool gremoteEntry::sameName(const gremoteEntry& other) const { return gsameComputerName(m_fullName, other.m_fullName); }

bool gremoteEntry::isAddressIn(const std::vector<uint32_t>& addresses) const {
    return std::find(addresses.begin(), addresses.end(), m_address) != addresses.end();
}

gremoteEntry* gremoteEntry::of(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<gremoteEntry*>(item->data(0, entryRole).value<quintptr>()) : nullptr;
}

gremoteEntry* gremoteEntry::of(const QListWidgetItem* line) {
    return line ? reinterpret_cast<gremoteEntry*>(line->data(entryRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* gremoteEntry::insertItem(QTreeWidgetItem* parent) {
    QTreeWidgetItem* item = computerItem(m_label);
    item->setIcon(0, pictureOf(treePicture::computer));
    item->setData(0, entryRole, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    insertSorted(parent, item);
    m_treeItem = item;
    return item;
}

void gremoteEntry::addToTree(QTreeWidget& tree) {
    QTreeWidgetItem* root = tree.topLevelItem(0);
    if (root == nullptr) return;
    // Read before a domain item may be added below, which would make the root look filled. Only a
    // first child opens the root, so later finds leave it closed if the operator closed it.
    const bool rootWasEmpty = root->childCount() == 0;
    QTreeWidgetItem* parent = root;
    if (m_domain.length() != 0) {
        parent = nullptr;
        // Every item under the root counts, a computer's as well: a computer named like the
        // domain holds that domain's computers.
        for (int i = 0; i < root->childCount() && parent == nullptr; ++i) {
            QTreeWidgetItem* child = root->child(i);
            if (gsameComputerName(computerNameOf(child), m_domain)) parent = child;
        }
        if (parent == nullptr) {
            parent = computerItem(m_domain);
            parent->setIcon(0, pictureOf(treePicture::domain));
            insertSorted(root, parent);
        }
    }
    if (rootWasEmpty) root->setExpanded(true);
    m_parentItem = parent;
    insertItem(parent);
}

int gremoteEntry::moveToList(QTreeWidget&, QListWidget& list) {
    if (m_inList) return -1;
    if (m_treeItem->childCount() != 0) {
        // The item holds a domain's computers: it stays, as a domain item, so that theirs
        // and the place they go back to stay valid.
        m_treeItem->setData(0, entryRole, QVariant());
        m_treeItem->setIcon(0, pictureOf(treePicture::domain));
    } else {
        // Deleting a tree item also takes it out of its parent.
        delete m_treeItem;
    }
    m_treeItem = nullptr;
    auto* line = new QListWidgetItem(gui::fromComputerName(m_label));
    line->setData(entryRole, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    list.addItem(line);
    m_inList = true;
    return list.count() - 1;
}

void gremoteEntry::moveBackToTree(QTreeWidget&, QListWidget& list, int index) {
    m_inList = false;
    // takeItem hands the line over to the caller, who must delete it. The index has to be this
    // entry's own line, as nothing here checks it.
    delete list.takeItem(index);
    if (m_parentItem == nullptr) return;
    // Makes a new item at its sorted place, because moveToList deleted the old one or turned it
    // into a domain item.
    insertItem(m_parentItem);
    m_parentItem->setExpanded(true);
}

CComputerDiscovery::CComputerDiscovery(QTreeWidget& tree, QObject* parent) : QObject(parent), m_tree(tree) {
    m_timer.setInterval(showIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CComputerDiscovery::showPending);
}

CComputerDiscovery::~CComputerDiscovery() { stop(); }

bool CComputerDiscovery::startTree() {
    // This computer answers its own broadcast probe from its interfaces' addresses, which
    // resolving its host name may not give (a host name bound to the loopback address).
    if (!gownAddresses(m_own) || m_own.empty()) {
        gui::showTableText(stringNetworkNotAccessible, gmbOk | gmbIconError);
        return false;
    }
    auto* root = new QTreeWidgetItem(QStringList(gui::stringText(stringNetworkRootName)));
    root->setIcon(0, pictureOf(treePicture::network));
    m_tree.addTopLevelItem(root);
    return true;
}

namespace {
// The discovery workers still running, their dialogs gone or not.
std::atomic<int> s_discoveriesRunning{0};
}  // namespace

int CComputerDiscovery::threadsRunning() { return s_discoveriesRunning.load(); }

void CComputerDiscovery::startDiscovery(uint16_t port) {
    if (m_started) return;
    // Counted before the thread starts: a worker that finished first would otherwise take the
    // count from 0 to -1. A failed start takes it back and leaves m_started false, so a later call
    // can try again.
    s_discoveriesRunning.fetch_add(1);
    // Captures the shared block and a copy of nameOf, not this object, because a worker left in a
    // look-up can outlive it.
    const auto body = [found = m_found, port, nameOf = nameOf] {
        discover(found, port, nameOf);
        s_discoveriesRunning.fetch_sub(1);
    };
    if (!platform::startThread("discover computers", platform::ThreadPriority::normal, body)) {
        s_discoveriesRunning.fetch_sub(1);
        return;
    }
    m_started = true;
    m_timer.start();
}

void CComputerDiscovery::discover(const std::shared_ptr<shared>& found, uint16_t port,
                                  const std::function<gstr(uint32_t)>& nameOf) {
    ghostDiscovery::probe(found->socket, port);
    gudpPeer sender;
    // A result of 0 ends the loop; stop closes the socket to bring this about.
    while (ghostDiscovery::receiveProbe(found->socket, sender) != 0) {
        // The look-up may wait on a name server that does not answer: a stop leaves the
        // worker here, and from here on it touches only what it shares.
        {
            std::lock_guard<std::mutex> hold(found->mutex);
            found->naming = true;
            found->changed.notify_all();
        }
        // Called without the mutex, so a slow name server holds up neither showPending nor stop.
        gstr name = nameOf(sender.address);
        const bool addressOnly = name.length() == 0;
        if (addressOnly) name = gaddressText(sender.address);
        auto entry = std::make_unique<gremoteEntry>(name, sender.address, addressOnly);
        // Held only to the end of this pass, so the next wait for an answer does not block the GUI
        // thread.
        std::lock_guard<std::mutex> hold(found->mutex);
        found->naming = false;
        found->pending.push_back(std::move(entry));
    }
    std::lock_guard<std::mutex> hold(found->mutex);
    found->ended = true;
    found->changed.notify_all();
}

void CComputerDiscovery::stop() {
    m_timer.stop();
    // Closed before the wait below, since the worker may be blocked receiving on it.
    m_found->socket.close();
    // Without a worker nobody would set ended, and the wait would not return.
    if (!m_started) return;
    std::unique_lock<std::mutex> hold(m_found->mutex);
    m_found->changed.wait(hold, [this] { return m_found->ended || m_found->naming; });
}

void CComputerDiscovery::showPending() {
    std::vector<std::unique_ptr<gremoteEntry>> pending;
    {
        std::lock_guard<std::mutex> hold(m_found->mutex);
        // The swap keeps the lock short and leaves the worker an empty queue; the widgets are then
        // changed without the mutex.
        pending.swap(m_found->pending);
    }
    // Newest first, as they were found last.
    for (auto e = pending.rbegin(); e != pending.rend(); ++e) addEntry(std::move(*e), false);
}

gremoteEntry* CComputerDiscovery::addEntry(std::unique_ptr<gremoteEntry> entry, bool tell) {
    if (entry->isAddressIn(m_own)) {
        if (tell) gui::showTableText(stringCannotConnectToOwnComputer, gmbOk);
        return nullptr;
    }
    for (const auto& known : m_known) {
        // The new entry is dropped and the known one keeps its address; it may be in the list
        // rather than the tree.
        if (known->sameName(*entry)) return known.get();
    }
    gremoteEntry* added = entry.get();
    // Growing the vector moves the owning pointers, not the entries, so the addresses stored in
    // items and lines stay valid.
    m_known.insert(m_known.begin(), std::move(entry));
    added->addToTree(m_tree);
    return added;
}
