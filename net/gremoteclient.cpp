/*
 * Keeps the program's remote connections in lists under one mutex, and the registry entries from
 * which station connections are made again at start-up. A closed station leaves m_stations and is
 * dropped, kept in m_closedStations while referenced, or kept in m_leftStations while a thread
 * outlasts the limit; purgeStations later empties both of what has become free. Waits for
 * connection threads happen after a list has been copied or swapped out, outside m_lock. Data
 * links take their credentials from the station connections, and run-remote-control connections
 * are queued here and joined after they end.
 */
#include "net/gremoteclient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/plog.h"
#include "net/gnetsources.h"
#include "net/gremotelibrary.h"
#include "platform/registry.h"
#include "resources/stringids.h"

namespace {

constexpr const char remoteStationsKey[] = "Remote Stations";
constexpr int32_t computerLineMinimum = 10;  // eight digits, a colon and a blank

gstr keyOf(const gstr& stationName) {
    gstr path(remoteStationsKey);
    path.appendChar('\\');
    gregistryKey::appendKeyName(path, stationName);
    return path;
}

// The key follows from stationName alone, so the name must be set before any of the registry
// functions is called.
gregistryKey stationKey(const gremoteConnection& c) {
    return gregistryKey(keyOf(c.stationName).c_str(), gregistryKey::currentUser);
}

// The -1 for any other character makes readRegistry refuse the whole entry.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

gremoteClient& gremoteClient::instance() {
    // Never deleted, so a thread that a close left running can still use the client while the
    // program ends.
    static gremoteClient* client = new gremoteClient;
    return *client;
}

// --- station connections

std::shared_ptr<gremoteConnection> gremoteClient::addStation(const gstr& name, const std::vector<uint32_t>& addresses,
                                                             const std::vector<gstr>& computerNames,
                                                             const gremoteConnection::settings& s, bool idle,
                                                             const std::function<void(gremoteConnection&)>& beforeStart) {
    auto c = std::make_shared<gremoteConnection>(gremoteConnection::role::station, s);
    c->stationName.assignFrom(name);
    // Sizes both lists to the address count, so the loop may index either; computerNames may be
    // the shorter argument.
    c->setAddressCount(static_cast<int32_t>(addresses.size()));
    for (size_t i = 0; i < addresses.size(); ++i) {
        c->addresses[i] = addresses[i];
        if (i < computerNames.size()) c->computerNames[i].assignFrom(computerNames[i]);
    }
    {
        // The search and the entry share one hold of the lock, so two callers cannot both enter a
        // name. Case does not count: "North" and "NORTH" are one station.
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& other : m_stations)
            if (other->stationName.compareNoCase(name) == 0) return nullptr;
        m_stations.push_back(c);
    }
    // Runs without m_lock, so the callback may call the client and already finds the connection
    // listed.
    if (beforeStart) beforeStart(*c);
    reattach(*c);
    c->start(idle);
    return c;
}

std::shared_ptr<gremoteConnection> gremoteClient::findStation(const gstr& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& c : m_stations)
        if (c->stationName.compareNoCase(name) == 0) return c;
    return nullptr;
}

// Returns a copy: callers walk it without the lock, and its pointers keep the connections alive
// even if they are removed meanwhile.
std::vector<std::shared_ptr<gremoteConnection>> gremoteClient::stations() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stations;
}

void gremoteClient::removeStation(const gstr& name, std::chrono::milliseconds limit) {
    std::shared_ptr<gremoteConnection> c;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = std::find_if(m_stations.begin(), m_stations.end(),
                               [&](const auto& s) { return s->stationName.compareNoCase(name) == 0; });
        if (it == m_stations.end()) return;
        // This copy keeps the connection alive after the erase. From here on findStation misses it
        // and the name is free for a new station.
        c = *it;
        m_stations.erase(it);
    }
    // On false a thread still runs. Dropping the last pointer then would join that thread in the
    // destructor with no limit, which is why leave keeps the connection.
    const bool ended = c->stopWithin(limit);
    {
        std::lock_guard<std::recursive_mutex> hold(referenceMutex);
        gnetStatusBistate::detachStation(*c, true, true);
    }
    if (c->registered.load()) {
        removeRegistry(*c);
        // With the flag clear, requestConnect no longer writes ConnectNow for this station.
        c->registered = 0;
    }
    if (ended) keepWhileReferenced({std::move(c)});
    else leave(std::move(c), limit);
}

void gremoteClient::closeAll(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<gremoteConnection>> all;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The registry entries are not touched, unlike in removeStation, so the next start can add
        // these stations again.
        all.swap(m_stations);
    }
    for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->disconnect();
    // One bound for them all: they were all told to end at once.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<gremoteConnection>> ended;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // With a limit of 2000 ms, a first connection that takes 1500 leaves 500 for the next.
        // Once the time is used up the wait is zero, which only asks whether the threads have
        // ended.
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds::zero());
        if ((*it)->stopWithin(left)) ended.push_back(std::move(*it));
        else leave(std::move(*it), limit);
    }
    // The windows that still show their screens go after this; they let go of them then.
    keepWhileReferenced(std::move(ended));
}

void gremoteClient::leave(std::shared_ptr<gremoteConnection> c, std::chrono::milliseconds limit) {
    // Whole seconds, rounded down: 2000 ms reads "2" and 1500 ms reads "1".
    const gstr seconds(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()).c_str());
    plog::write(gnamedText::format(stringRemoteThreadLeft, {c->stationName, seconds}), plog::kindFailure,
                plog::window::shown, plog::reach::local);
    std::lock_guard<std::mutex> hold(m_lock);
    m_leftStations.push_back(std::move(c));
}

int32_t gremoteClient::threadsLeft() {
    int32_t running = gremoteLibraryRead::instance().readsRunning();
    std::vector<std::shared_ptr<gremoteConnection>> left;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Works on a copy because stopWithin must not run under m_lock. The list itself stays as
        // it is; purgeStations takes out those that ended. A connection counts once, even when
        // both its threads run.
        left = m_leftStations;
    }
    for (const auto& c : left)
        if (!c->stopWithin(std::chrono::milliseconds::zero())) ++running;
    return running;
}

// Expects connections whose threads have ended. Those not moved to the list are released with the
// parameter, after the lock guard has gone, so no destructor runs under m_lock.
void gremoteClient::keepWhileReferenced(std::vector<std::shared_ptr<gremoteConnection>> closed) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& c : closed)
        if (static_cast<int>(c->useCount) != 0) m_closedStations.push_back(std::move(c));
}

void gremoteClient::purgeStations() {
    // A connection left by a close whose threads have ended since is closed as the others.
    std::vector<std::shared_ptr<gremoteConnection>> left;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Takes the whole list out so that the threads can be asked without the lock; a connection
        // that still runs is put back below.
        left.swap(m_leftStations);
    }
    std::vector<std::shared_ptr<gremoteConnection>> ended;
    for (auto& c : left) {
        if (c->stopWithin(std::chrono::milliseconds::zero())) {
            ended.push_back(std::move(c));
        } else {
            std::lock_guard<std::mutex> hold(m_lock);
            m_leftStations.push_back(std::move(c));
        }
    }
    keepWhileReferenced(std::move(ended));
    std::vector<std::shared_ptr<gremoteConnection>> unused;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Referenced connections move to the front in their old order, and the rest form the tail
        // that is taken out. With use counts 1, 0, 2 the first and third stay.
        auto held = std::stable_partition(m_closedStations.begin(), m_closedStations.end(),
                                          [](const auto& c) { return static_cast<int>(c->useCount) != 0; });
        unused.assign(std::make_move_iterator(held), std::make_move_iterator(m_closedStations.end()));
        m_closedStations.erase(held, m_closedStations.end());
    }
    // Deleted last first, outside the lock.
    while (!unused.empty()) unused.pop_back();
}

// Connections whose threads still run are in the other list and are not counted.
size_t gremoteClient::closedStationCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_closedStations.size();
}

void gremoteClient::startRegisteredStations() {
    const std::vector<std::string> keys = platform::RegistryStore::instance().subKeys(
        platform::RegistryRoot::currentUser, std::string(gregistryKey::programKey) + "\\" + remoteStationsKey);
    for (const std::string& key : keys) {
        const gstr name(key.c_str());
        // The probe is neither listed nor started: it brings the name to readRegistry and takes
        // the addresses back.
        auto probe = std::make_shared<gremoteConnection>(gremoteConnection::role::station, gremoteConnection::settings{});
        probe->stationName.assignFrom(name);
        gremoteConnection::settings s;
        int connectNow = 1;
        // An entry that does not parse is passed over, and the remaining keys still get their
        // connections.
        if (!readRegistry(*probe, s, connectNow)) continue;
        addStation(name, probe->addresses, probe->computerNames, s, connectNow == 0,
                   [](gremoteConnection& c) { c.registered = 1; });
    }
}

// --- the registry key

void gremoteClient::writeRegistry(const gremoteConnection& c) {
    gregistryKey key = stationKey(c);
    key.writeInt("n", c.addressCount());
    for (int32_t i = 0; i < c.addressCount(); ++i) {
        char valueName[16];
        std::snprintf(valueName, sizeof valueName, "%d", i);
        char digits[16];
        // The padding keeps the name at character ten, where readRegistry expects it: 0x1A2B gives
        // "00001A2B: " and the name follows.
        std::snprintf(digits, sizeof digits, "%08X: ", c.addresses[static_cast<size_t>(i)]);
        gstr line(digits);
        line.append(c.computerNames[static_cast<size_t>(i)]);
        key.writeString(valueName, line.c_str());
    }
    const gremoteConnection::settings& s = c.connectionSettings();
    key.writeInt("DisconnectLevel", s.disconnectLevel);
    key.writeInt("UseCachedStation", s.useCachedStation);
    key.writeInt("UseLocalImages", s.useLocalImages);
    key.writeInt("LogOnlyAlarms", s.logOnlyAlarms);
}

// Kept apart from writeRegistry so that an operator's connect or disconnect changes this one
// value.
void gremoteClient::writeConnectNow(const gremoteConnection& c, int connectNow) {
    stationKey(c).writeInt("ConnectNow", connectNow);
}

// On 0 the connection may be partly filled, while s and connectNow are untouched, since they are
// read after every computer line has passed. Hence the use of a probe.
int gremoteClient::readRegistry(gremoteConnection& c, gremoteConnection::settings& s, int& connectNow) {
    gregistryKey key = stationKey(c);
    const int n = key.readInt("n", 0);
    if (n < 1) return 0;
    c.setAddressCount(n);
    for (int i = 0; i < n; ++i) {
        char valueName[16];
        std::snprintf(valueName, sizeof valueName, "%d", i);
        const gstr line = key.readString(valueName, "");
        // A missing value reads as empty and is refused here. A line of exactly ten characters
        // passes and gives an empty name.
        if (line.length() < computerLineMinimum) return 0;
        const char* p = line.data();
        uint32_t address = 0;
        for (int d = 0; d < 8; ++d) {
            const int v = hexDigit(p[d]);
            if (v < 0) return 0;
            // Each digit pushes the earlier ones four bits up: "1A" gives 0x1, then 0x1A.
            address = address << 4 | static_cast<uint32_t>(v);
        }
        if (p[8] != ':' || p[9] != ' ') return 0;
        c.addresses[static_cast<size_t>(i)] = address;
        c.computerNames[static_cast<size_t>(i)].assign(p + computerLineMinimum, line.length() - computerLineMinimum);
    }
    s.disconnectLevel = key.readInt("DisconnectLevel", 0);
    s.useCachedStation = key.readInt("UseCachedStation", 0);
    s.useLocalImages = key.readInt("UseLocalImages", 0);
    s.logOnlyAlarms = key.readInt("LogOnlyAlarms", 0);
    // An entry without this value connects at once.
    connectNow = key.readInt("ConnectNow", 1);
    return 1;
}

void gremoteClient::removeRegistry(const gremoteConnection& c) { stationKey(c).deleteKey(); }

// --- data links

void gremoteClient::subscribe(const std::vector<uint32_t>& addresses, gremoteSubscription* subscription) {
    std::shared_ptr<gremoteConnection> link;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& c : m_dataLinks)
            if (!c->closingFlag.load() && c->addresses == addresses) link = c;
        if (!link) {
            link = gremoteConnection::newDataLink(addresses);
            m_dataLinks.push_back(link);
        }
    }
    // Belongs before startDataLinks: a link sorts its subscriptions into forms once, when it
    // starts.
    link->addSubscription(subscription);
}

void gremoteClient::unsubscribe(gremoteSubscription* subscription) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Removal takes the link's subscription lock, which its thread holds while it delivers an
    // update, so this call may wait for one.
    for (const auto& c : m_dataLinks)
        if (c->removeSubscription(subscription)) return;
}

void gremoteClient::startDataLinks() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& c : m_dataLinks) c->startDataLink();
}

void gremoteClient::stopDataLinks() {
    std::vector<std::shared_ptr<gremoteConnection>> links;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The join below must not happen under m_lock: a link's thread may be in credentialsFor,
        // which takes that lock, and each would wait for the other.
        links.swap(m_dataLinks);
    }
    // All are told to end before the first join, so they close side by side.
    for (const auto& c : links) c->disconnect();
    for (const auto& c : links) c->stop();
}

// Counts address lists, not sockets: the further links for other forms of a register belong to
// their first link and are left out.
int32_t gremoteClient::dataLinkCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int32_t>(m_dataLinks.size());
}

gremoteClient::linkCredentials gremoteClient::credentialsFor(uint32_t address) {
    linkCredentials found;
    for (const auto& c : stations()) {
        if (std::find(c->addresses.begin(), c->addresses.end(), address) == c->addresses.end()) continue;
        gremoteConnection::credentials accepted = c->acceptedCredentials();
        // The first accepted credentials are taken, and later ones replace them only from a
        // station now connected to this address. remoteAddress gives 0 while not connected.
        const bool better = found.accepted.name.isNull() || c->remoteAddress() == address;
        if (!accepted.name.isNull() && better) {
            found.asked = c->askedToAuthenticate();
            found.accepted = std::move(accepted);
        } else if (found.accepted.name.isNull()) {
            // Reached without credentials so far: one station that was asked is enough to expect a
            // request.
            found.asked = found.asked || c->askedToAuthenticate();
        }
    }
    return found;
}

// --- run-remote-control connections

bool gremoteClient::queueRemoteControl(const std::shared_ptr<gremoteConnection>& c) {
    std::lock_guard<std::mutex> hold(m_lock);
    // closeAllSockets clears this flag under the same lock, so a connection is either refused here
    // or already listed when the sockets are closed.
    if (!remoteControlsEnabled.load()) return false;
    c->closingFlag = 0;
    c->runningFlag = remoteControlsRunning.load();
    m_remoteControls.push_back(c);
    // The thread gets a plain pointer; the list owns the connection until purgeRemoteControls
    // takes it out and joins the thread.
    gremoteConnection* raw = c.get();
    if (!c->m_thread.start("remote control", platform::ThreadPriority::normal, [raw] { raw->remoteControlThread(); })) {
        // The lock is still held, so the last entry is the one just added.
        m_remoteControls.pop_back();
        return false;
    }
    return true;
}

void gremoteClient::stopRemoteControls() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Connections queued later copy this cleared flag. Queueing itself stays possible until
    // closeAllSockets.
    remoteControlsRunning = 0;
    for (const auto& c : m_remoteControls) c->runningFlag = 0;
}

void gremoteClient::closeAllSockets() {
    std::lock_guard<std::mutex> hold(m_lock);
    remoteControlsEnabled = 0;
    // The connections stay listed; each thread sets closingFlag when it ends, and
    // purgeRemoteControls then removes them.
    for (const auto& c : m_remoteControls) c->closeSocket();
}

void gremoteClient::enableAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    remoteControlsEnabled = 1;
    remoteControlsRunning = 1;
}

void gremoteClient::purgeRemoteControls() {
    std::vector<std::shared_ptr<gremoteConnection>> ended;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = std::stable_partition(m_remoteControls.begin(), m_remoteControls.end(),
                                        [](const auto& c) { return c->closingFlag.load() == 0; });
        ended.assign(it, m_remoteControls.end());
        m_remoteControls.erase(it, m_remoteControls.end());
    }
    // Setting closingFlag is the last step of remoteControlThread, so the join waits only for its
    // return and can be done without m_lock.
    for (const auto& c : ended)
        c->m_thread.join();
}

// Includes ended connections that have not been purged yet.
int32_t gremoteClient::remoteControlCount() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int32_t>(m_remoteControls.size());
}
