// The computers of the connect dialogs: a tree with a root "Network", one item per network
// domain and one per computer, filled by a discovery worker that probes the network while the
// dialog is open and by computers the operator types. Each computer is one entry; an entry
// is either in the tree or in the dialog's Connect-to list, never both.
#pragma once

#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gstr.h"
#include "net/gsocket.h"
#include "platform/thread.h"

class QListWidget;
class QListWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;

class gremoteEntry {
public:
    // The full name is the host name as resolved, or the dotted address when address-only.
    gremoteEntry(const gstr& fullName, uint32_t addressNetworkOrder, bool addressOnly);

    bool sameName(const gremoteEntry& other) const;
    bool isAddressIn(const std::vector<uint32_t>& addresses) const;

    // Shows the entry under its domain's item (made when missing) or under the root.
    void addToTree(QTreeWidget& tree);
    // Moves the entry from the tree to the end of the list: its line, or -1 when it is there
    // already. An item that holds other computers (a domain named like this computer) stays
    // in the tree as a domain item.
    int moveToList(QTreeWidget& tree, QListWidget& list);
    // Takes line index out of the list and shows the entry again where it was in the tree.
    void moveBackToTree(QTreeWidget& tree, QListWidget& list, int index);

    const gstr& fullName() const { return m_fullName; }
    const gstr& label() const { return m_label; }
    const gstr& domain() const { return m_domain; }
    uint32_t address() const { return m_address; }
    bool isAddressOnly() const { return m_addressOnly; }
    bool inList() const { return m_inList; }
    QTreeWidgetItem* treeItem() const { return m_treeItem; }

    // The entry an item or a line stands for, or null.
    static gremoteEntry* of(const QTreeWidgetItem* item);
    static gremoteEntry* of(const QListWidgetItem* line);

private:
    QTreeWidgetItem* insertItem(QTreeWidgetItem* parent);

    gstr m_fullName;
    gstr m_label;
    gstr m_domain;
    uint32_t m_address;
    bool m_addressOnly;
    QTreeWidgetItem* m_treeItem = nullptr;
    QTreeWidgetItem* m_parentItem = nullptr;
    bool m_inList = false;
};

// The tree's data and the discovery worker of one connect dialog. The worker only makes
// entries and queues them; the GUI thread shows them once a second.
class CComputerDiscovery : public QObject {
public:
    static constexpr int showIntervalMs = 1000;

    explicit CComputerDiscovery(QTreeWidget& tree, QObject* parent = nullptr);
    // Stops the worker first.
    ~CComputerDiscovery() override;

    // Learns this computer's addresses (those of its interfaces) and puts the root item in
    // the tree; false (after the message) when they cannot be read.
    bool startTree();
    // Replaces the addresses that count as this computer (tests).
    void setOwnAddresses(std::vector<uint32_t> addresses) { m_own = std::move(addresses); }
    // Probes the network on the port and shows the answers as they come.
    void startDiscovery(uint16_t port = 8700);
    // Closes the socket and waits for the worker to end, unless it waits for a name server to
    // name a computer: then it is left, holding what it shares with this object, and ends once
    // the name server answers (it touches nothing else from there on). What it finds from
    // then on is shown to nobody.
    void stop();
    // The workers that still run, their objects gone or not: the program's end frees nothing
    // under them.
    static int threadsRunning();

    // What names a computer by its address, on the worker: the system's reverse look-up
    // unless a test puts another in its place before a start.
    std::function<gstr(uint32_t addressNetworkOrder)> nameOf = ghostNameOfAddress;

    // Adds a computer: null (and with tell, a message) for this computer; the entry already
    // known under that name when there is one; else the new entry, now in the tree.
    gremoteEntry* addEntry(std::unique_ptr<gremoteEntry> entry, bool tell);
    // Shows the computers the worker found since the last time.
    void showPending();

    size_t knownCount() const { return m_known.size(); }

private:
    // What the worker shares with this object; the worker holds it until it ends.
    struct shared {
        gudpSocket socket{0};
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::unique_ptr<gremoteEntry>> pending;  // guarded by mutex, oldest first
        bool naming = false;                                 // in a look-up; guarded by mutex
        bool ended = false;                                  // guarded by mutex
    };
    static void discover(const std::shared_ptr<shared>& found, uint16_t port,
                         const std::function<gstr(uint32_t)>& nameOf);

    QTreeWidget& m_tree;
    std::vector<uint32_t> m_own;
    const std::shared_ptr<shared> m_found = std::make_shared<shared>();
    std::vector<std::unique_ptr<gremoteEntry>> m_known;
    bool m_started = false;
    QTimer m_timer;
};
