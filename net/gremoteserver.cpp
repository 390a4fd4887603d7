#include "net/gremoteserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "net/gnetservices.h"
#include "net/gpeerprotocol.h"
#include "net/gsignonmessages.h"
#include "net/gstationtransfer.h"
#include "platform/clock.h"
#include "programs/gprogramblock.h"
#include "programs/gstationprograms.h"
#include "scl/gprogramreference.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregistersupplement.h"
#include "resources/stringids.h"
#include "screens/gindcontrols.h"
#include "screens/gscreen.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "station/gdatabaseobject.h"
#include "station/gobjectkind.h"

using namespace gpeer;

int gallowConnect() { return gregistryKey("Security").readInt("AllowConnect", 1); }
int gallowRtsRequests() { return gregistryKey("Security").readInt("AllowRtsRequests", 0); }
int gconnectAuthentication() {
    // A settings store that cannot be read cannot say that authentication was turned off:
    // the station is not served to whoever asks.
    if (gregistryKey::storeUnreadable()) return 1;
    return gregistryKey("Security").readInt("ConnectAuthentication", 0);
}

namespace {

gnetControlRunner* controlRunner() { return gnetServices::installed().controls; }
bool controlsCanStart() {
    gnetControlRunner* runner = controlRunner();
    return runner && runner->canStart();
}

void sleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void logServerBound(uint32_t stringId, uint32_t address, int32_t figure) {
    gstr format, count, text;
    format.loadString(stringId);
    count.appendInt(figure);
    text.substitute(format, gaddressText(address), count);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
}

// The server as the log's receiver of distributed events.
class serverLogSink : public plogRecordSink {
public:
    explicit serverLogSink(gremoteServer& server) : m_server(server) {}
    void sendLogRecord(const gdateTime& utc, const gstr& text, int kind, int noWindow) override {
        m_server.sendLogRecord(utc, text, kind, noWindow);
    }

private:
    gremoteServer& m_server;
};

}  // namespace

// --- the connection

gremoteServerConnection::gremoteServerConnection(std::unique_ptr<gsocketStream> s) : stream(std::move(s)) {
    address = stream->socket().peerAddress();
}

// The last user lowers the use count inside the write lock (releaseUse): the end waits until it
// has left that lock, so a connection freed as soon as its uses reach zero is never touched again.
gremoteServerConnection::~gremoteServerConnection() { gmutexLock leaving(writeMutex, gtimeout::infinite); }

void gremoteServerConnection::closeConnection() {
    state.store(closed);
    stream->socket().close();
}

gstr gremoteServerConnection::peerAddress() { return gaddressText(address); }

void gremoteServerConnection::allowOpening(int32_t milliseconds) {
    openingAllowanceMs.store(milliseconds);
    openingDeadline.store(platform::monotonicMilliseconds() + static_cast<uint64_t>(std::max(milliseconds, 1)));
}

int gremoteServerConnection::finishOpening() {
    opening expected = opening::underway;
    return openingState.compare_exchange_strong(expected, opening::done) || expected == opening::done ? 1 : 0;
}

void gremoteServerConnection::takeUse() {
    gmutexLock hold(writeMutex, gtimeout::infinite);
    useCounter++;
}

void gremoteServerConnection::releaseUse() {
    gmutexLock hold(writeMutex, gtimeout::infinite);
    useCounter--;
}

void gremoteServerConnection::sayStopAndClose() {
    if (!stopSaid) {
        stopSaid = true;
        if (versionKnown && stream->peerVersion() >= since::stopCode) {
            try {
                stream->writeByte(codeServerStops);
                stream->flush();
            } catch (const fsocketError&) {
            }
        }
    }
    // What a broadcast gathered for it (the station's close) goes before the socket does.
    stream->sendGathered();
    closeConnection();
}

gremoteServerConnection::openingStep::openingStep(gremoteServerConnection& connection, kind what)
    : m_connection(connection), m_exceptions(std::uncaught_exceptions()) {
    connection.writeMutex.lock(gtimeout::infinite);
    if (connection.stopReached.load()) {
        connection.sayStopAndClose();
        connection.writeMutex.release();
        throw fsocketError(fsocketError::closedOrReset);
    }
    if (what == kind::station) {
        connection.stream->abandonWritesWhen(&connection.stopReached);
        connection.stationUnderWay.store(true);
    }
}

gremoteServerConnection::openingStep::~openingStep() {
    m_connection.stream->abandonWritesWhen(nullptr);
    m_connection.stationUnderWay.store(false);
    // A stop that came during the step, which it could not interrupt, is said now: after a
    // whole message, or, when the step was given up (cut short or failed), by the close.
    if (m_connection.stopReached.load()) {
        if (std::uncaught_exceptions() == m_exceptions) m_connection.sayStopAndClose();
        else m_connection.closeConnection();
    }
    m_connection.writeMutex.release();
}

// --- the server

gremoteServer& gremoteServer::instance() {
    // Lives for the whole process: connection threads may still end during exit.
    static gremoteServer* server = new gremoteServer;
    return *server;
}

void gremoteServer::configure(const settings& s) {
    gmutexLock hold(m_startStopMutex, gtimeout::infinite);
    m_settings = s;
}

gremoteServer::settings gremoteServer::current() const {
    gmutexLock hold(m_startStopMutex, gtimeout::infinite);
    return m_settings;
}

void gremoteServer::start() {
    gmutexLock hold(m_startStopMutex, gtimeout::infinite);
    if (m_listening.load()) return;
    // A start while an earlier one is still trying again tries at once, with the settings as
    // they are now; the retries, said once already, go on silently until one succeeds.
    const int error = startListening();
    if (error == 0 || m_retryThread.joinable()) return;
    gstr format, port, reason, interval;
    format.loadString(stringServerCannotListen);
    port.appendInt(m_settings.port);
    reason.assign(std::error_code(error, std::generic_category()).message().c_str());
    interval.appendInt((std::max(m_settings.listenRetryMs, 1) + 999) / 1000);
    // The reason is the C library's text, in the system's spelling.
    plog::write(gnamedText::format(format, {port, gsystemName(reason), interval}), plog::kindPlain,
                plog::window::shown, plog::reach::local);
    uint64_t round = 0;
    {
        std::lock_guard<std::mutex> holdRetry(m_retryMutex);
        round = m_retryRound;
    }
    const auto retry = [this, round, interval = m_settings.listenRetryMs] { retryListening(round, interval); };
    m_retryThread.start("listen retry", platform::ThreadPriority::normal, retry);
}

void gremoteServer::retryListening(uint64_t round, int32_t intervalMs) {
    std::unique_lock<std::mutex> holdRetry(m_retryMutex);
    for (;;) {
        const bool ended = m_retryWake.wait_for(holdRetry, std::chrono::milliseconds(std::max(intervalMs, 1)),
                                                [&] { return m_retryRound != round; });
        if (ended) return;
        holdRetry.unlock();
        {
            gmutexLock hold(m_startStopMutex, gtimeout::infinite);
            {
                std::lock_guard<std::mutex> again(m_retryMutex);
                if (m_retryRound != round) return;
            }
            if (m_listening.load() || startListening() == 0) return;
        }
        holdRetry.lock();
    }
}

int gremoteServer::startListening() {
    auto listener = std::make_unique<_fsocket>();
    try {
        listener->bind(m_settings.port, 1);
        listener->listen();
    } catch (const fsocketError&) {
        const int error = listener->lastSystemError();
        return error != 0 ? error : EIO;
    }
    // A watch still timing what a stop left goes on; else a new one starts.
    {
        std::lock_guard<std::mutex> hold(m_watchMutex);
        m_watchStop = false;
    }
    if (!keepOpeningWatch()) return EAGAIN;
    m_port.store(listener->localPort());
    m_listener = std::move(listener);
    m_listenerEnded.reset();
    m_listening.store(true);
    if (!m_logSink) m_logSink = std::make_shared<serverLogSink>(*this);
    plog::addRecordSink(m_logSink);
    // The listener takes the settings with it: a stop that waits for it holds their lock.
    const auto listen = [this, snapshot = m_settings] { listenThread(snapshot); };
    if (!m_listenThread.start("listener", platform::ThreadPriority::normal, listen)) {
        plog::removeRecordSink(m_logSink.get());
        m_listening.store(false);
        stopOpeningWatch();
        m_listener.reset();
        m_port.store(0);
        m_listenerEnded.set();
        return EAGAIN;
    }
    return 0;
}

void gremoteServer::listenThread(const settings& s) {
    for (;;) {
        // Refusals waiting to be summed up get their line when their interval is over, even
        // when nobody connects then.
        const int32_t summaryDue = refusalSummaryDue(s);
        if (summaryDue >= 0 && !m_listener->waitReadable(summaryDue)) {
            summarizeRefusals(s, false);
            continue;
        }
        std::unique_ptr<gsocketStream> stream;
        try {
            stream = m_listener->accept();
        } catch (const fsocketError&) {
            // A failing listener takes no more connections until it is started again.
            stream = nullptr;
        }
        if (!stream) break;
        const int32_t limit = s.maxConnections;
        const uint32_t address = stream->socket().peerAddress();
        if (m_threads >= limit) {
            noteRefusalAtBound(address, s);
            continue;  // the stream closes as it goes
        }
        if (!m_refusedAtBound.empty()) m_refusedAtBound.clear();
        summarizeRefusals(s, false);
        stream->socket().setSendTimeout(s.sendTimeoutMs);
        stream->setMessageAllowance(s.messageTimeoutMs);
        {
            gmutexLock hold(m_allMutex, gtimeout::infinite);
            if (!takeAddressPlace(address, s.maxConnectionsPerAddress)) continue;
            auto* connection = new gremoteServerConnection(std::move(stream));
            connection->allowOpening(s.openingTimeoutMs);
            m_all.push_back(connection);
            m_threads++;
            // The count of connection threads is their owner's: the server's end waits for it.
            const auto serveIt = [this, connection] { connectionThread(connection); };
            if (!platform::startThread("station peer", platform::ThreadPriority::normal, serveIt)) {
                // No thread to serve it: the connection closes as a refused one does.
                m_all.pop_back();
                releaseAddressPlace(connection->address);
                delete connection;
                m_threads--;
                continue;
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_watchMutex);
            m_watchNews++;
        }
        m_watchWake.notify_one();
    }
    m_listenerEnded.set();
}

void gremoteServer::noteRefusalAtBound(uint32_t address, const settings& s) {
    summarizeRefusals(s, false);
    boundRefusals& refusals = m_boundRefusals;
    refusals.bound = s.maxConnections;
    if (!m_refusedAtBound.contains(address) && refusals.loggedSingly < boundRefusalsLoggedSingly &&
        m_refusedAtBound.size() < maxBoundRefusalsLogged) {
        // Once per address while the bound bites, for the first few of an interval.
        m_refusedAtBound.insert(address);
        refusals.loggedSingly++;
        logServerBound(stringConnectionRefusedBound, address, s.maxConnections);
        return;
    }
    if (refusals.summed < INT32_MAX) refusals.summed++;
    if (refusals.summedAddresses.size() < maxBoundRefusalsLogged) refusals.summedAddresses.insert(address);
}

int32_t gremoteServer::refusalSummaryDue(const settings& s) const {
    const boundRefusals& refusals = m_boundRefusals;
    if (refusals.summed == 0) return -1;
    const uint64_t end = refusals.intervalStart + static_cast<uint64_t>(std::max(s.refusalSummaryMs, 1));
    const uint64_t now = platform::monotonicMilliseconds();
    return now >= end ? 0 : static_cast<int32_t>(std::min<uint64_t>(end - now, INT32_MAX));
}

void gremoteServer::summarizeRefusals(const settings& s, bool atStop) {
    boundRefusals& refusals = m_boundRefusals;
    const uint64_t now = platform::monotonicMilliseconds();
    const uint64_t interval = static_cast<uint64_t>(std::max(s.refusalSummaryMs, 1));
    if (!atStop && refusals.intervalStart != 0 && now - refusals.intervalStart < interval) return;
    if (refusals.summed > 0) {
        gstr format, count, addresses, bound, text;
        format.loadString(stringConnectionsRefusedBoundSummary);
        count.appendInt(refusals.summed);
        addresses.appendInt(static_cast<int32_t>(refusals.summedAddresses.size()));
        bound.appendInt(refusals.bound);
        text.substitute(format, count, addresses, bound);
        plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
    }
    refusals = boundRefusals{};
    refusals.intervalStart = now;
}

int gremoteServer::takeAddressPlace(uint32_t address, int32_t limit) {
    addressPlaces& places = m_places[address];
    if (places.count >= limit) {
        // Once until the address holds no connection again: a flood writes one line.
        if (!places.boundLogged) logServerBound(stringConnectionRefusedAddressBound, address, limit);
        places.boundLogged = true;
        return 0;
    }
    places.count++;
    return 1;
}

void gremoteServer::releaseAddressPlace(uint32_t address) {
    auto it = m_places.find(address);
    if (it != m_places.end() && --it->second.count <= 0) m_places.erase(it);
}

void gremoteServer::openingWatch() {
    for (;;) {
        uint64_t nextDeadline = UINT64_MAX;
        uint64_t newsSeen = 0;
        {
            std::lock_guard<std::mutex> hold(m_watchMutex);
            newsSeen = m_watchNews;
        }
        {
            gmutexLock hold(m_allMutex, gtimeout::infinite);
            const uint64_t now = platform::monotonicMilliseconds();
            for (gremoteServerConnection* c : m_all) {
                const uint64_t closing = c->closingDeadline.load();
                if (closing != 0 && closing > now) {
                    nextDeadline = std::min(nextDeadline, closing);
                } else if (closing != 0) {
                    // Its peer neither read the stop's word nor closed within its send time-out.
                    c->closingDeadline.store(0);
                    c->closeConnection();
                }
                if (c->openingState.load() != gremoteServerConnection::opening::underway) continue;
                const uint64_t deadline = c->openingDeadline.load();
                if (deadline > now) {
                    nextDeadline = std::min(nextDeadline, deadline);
                    continue;
                }
                auto expected = gremoteServerConnection::opening::underway;
                if (!c->openingState.compare_exchange_strong(expected, gremoteServerConnection::opening::timedOut))
                    continue;
                c->closeConnection();
                auto places = m_places.find(c->address);
                if (places != m_places.end() && !places->second.timeoutLogged) {
                    places->second.timeoutLogged = true;
                    logServerBound(stringConnectionOpeningTimedOut, c->address, c->openingAllowanceMs.load());
                }
            }
        }
        std::unique_lock<std::mutex> hold(m_watchMutex);
        // Once the listener has stopped, the watch stays only while a connection opens or a
        // told one waits for its peer: a stop leaves none served, and none held open for ever
        // by a peer that says nothing or reads nothing.
        if (m_watchQuit || (m_watchStop && nextDeadline == UINT64_MAX && m_watchNews == newsSeen)) {
            m_watchRunning = false;
            return;
        }
        auto woken = [&] { return m_watchQuit || m_watchNews != newsSeen; };
        if (nextDeadline == UINT64_MAX) {
            m_watchWake.wait(hold, woken);
        } else {
            const uint64_t now = platform::monotonicMilliseconds();
            if (nextDeadline > now) m_watchWake.wait_for(hold, std::chrono::milliseconds(nextDeadline - now), woken);
        }
    }
}

void gremoteServer::noteMessageTimedOut(gremoteServerConnection& connection) {
    gmutexLock hold(m_allMutex, gtimeout::infinite);
    auto places = m_places.find(connection.address);
    if (places == m_places.end() || places->second.messageTimeoutLogged) return;
    places->second.messageTimeoutLogged = true;
    logServerBound(stringConnectionMessageTimedOut, connection.address, connection.stream->messageAllowance());
}

void gremoteServer::noteNotTaking(gremoteServerConnection& connection) {
    constexpr int bytesPerMiB = 1 << 20;
    {
        // Held only to mark the address: the line is written after.
        gmutexLock hold(m_allMutex, gtimeout::infinite);
        auto places = m_places.find(connection.address);
        if (places == m_places.end() || places->second.notTakingLogged) return;
        places->second.notTakingLogged = true;
    }
    gstr format, allowance, bound, text;
    format.loadString(stringConnectionNotTaking);
    allowance.appendInt(connection.stream->socket().sendTimeout());
    bound.appendInt(static_cast<int32_t>(gsocketStream::maxGatheredBytes / bytesPerMiB));
    text.substitute(format, gaddressText(connection.address), allowance, bound);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
}

void gremoteServer::stopOpeningWatch() {
    {
        std::lock_guard<std::mutex> hold(m_watchMutex);
        m_watchStop = true;
        m_watchNews++;
    }
    m_watchWake.notify_all();
}

bool gremoteServer::keepOpeningWatch() {
    bool watchRuns = false;
    {
        std::lock_guard<std::mutex> hold(m_watchMutex);
        m_watchNews++;
        watchRuns = m_watchRunning;
        m_watchRunning = true;
    }
    if (watchRuns) {
        m_watchWake.notify_all();
        return true;
    }
    m_watchThread.join();  // the last watch has said it ends
    if (m_watchThread.start("opening watch", platform::ThreadPriority::normal, [this] { openingWatch(); })) return true;
    std::lock_guard<std::mutex> hold(m_watchMutex);
    m_watchRunning = false;
    return false;
}

void gremoteServer::quitOpeningWatch() {
    {
        std::lock_guard<std::mutex> hold(m_watchMutex);
        m_watchQuit = true;
    }
    m_watchWake.notify_all();
    m_watchThread.join();
    std::lock_guard<std::mutex> hold(m_watchMutex);
    m_watchQuit = false;
    m_watchRunning = false;
}

void gremoteServer::connectionThread(gremoteServerConnection* connection) {
    serve(*connection);
    {
        gmutexLock hold(m_allMutex, gtimeout::infinite);
        m_all.erase(std::find(m_all.begin(), m_all.end(), connection));
        releaseAddressPlace(connection->address);
    }
    delete connection;
    // A watch left by a stop looks again whether any opening is left.
    {
        std::lock_guard<std::mutex> hold(m_watchMutex);
        m_watchNews++;
    }
    m_watchWake.notify_one();
    m_threads--;
}

void gremoteServer::stop() {
    // A start still trying to listen gives up; it is waited for outside the start/stop lock,
    // which its tries take.
    platform::Thread retrying;
    {
        gmutexLock hold(m_startStopMutex, gtimeout::infinite);
        {
            std::lock_guard<std::mutex> holdRetry(m_retryMutex);
            m_retryRound++;
        }
        retrying = std::move(m_retryThread);
    }
    m_retryWake.notify_all();
    retrying.join();
    gmutexLock hold(m_startStopMutex, gtimeout::infinite);
    if (m_listening.load()) {
        plog::removeRecordSink(m_logSink.get());
        m_listener->close();
        m_listenerEnded.wait(gtimeout::infinite);
        m_listenThread.join();
        // What the listener summed up and has not yet said is said now.
        summarizeRefusals(m_settings, true);
        stopOpeningWatch();
        m_listener.reset();
        m_listening.store(false);
        m_port.store(0);
    }
    // The stop and the joining of the list are one decision under the list lock: a
    // connection listed now is told here, one that is not is reached as it opens and never
    // joins.
    // A told connection waits for its peer to read the word and close, within the peer's send
    // time-out: the watch closes it then.
    if (tellConnections() && !keepOpeningWatch()) {
        // Without a watch to time them, the told connections close now.
        gmutexLock holdAll(m_allMutex, gtimeout::infinite);
        for (gremoteServerConnection* c : m_all)
            if (c->closingDeadline.exchange(0) != 0) c->closeConnection();
    }
}

bool gremoteServer::tellConnections() {
    bool anyTold = false;
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_list) {
        c->stopReached.store(true);
        gmutexLock holdWrite(c->writeMutex, gtimeout::infinite);
        if (c->stream->peerVersion() >= since::stopCode && c->state.load() != gregisterClientConnection::closed &&
            !c->stopSaid) {
            c->stopSaid = true;
            try {
                c->stream->writeByte(codeServerStops);
                c->stream->flush();
                c->stream->sendGathered();
                c->state.store(gregisterClientConnection::closed);
                if (c->stream->socket().isOpen()) {
                    const int32_t allowance = c->stream->socket().sendTimeout();
                    c->closingDeadline.store(platform::monotonicMilliseconds() +
                                             static_cast<uint64_t>(allowance > 0 ? allowance : settings{}.sendTimeoutMs));
                    anyTold = true;
                }
                continue;
            } catch (const fsocketError&) {
            }
        }
        // Not yet serving (its LogOnlyAlarms byte or its subscriptions still to come), an
        // older peer, or one told at an earlier stop: the word when it is still due, then
        // the close.
        c->sayStopAndClose();
    }
    // The connections still opening outside the list. Their threads write under the write
    // lock only while a step of the opening goes to the peer.
    gmutexLock holdAll(m_allMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_all) {
        if (c->listed || c->kindForList.load() == gremoteServerConnection::listKind::never) continue;
        c->stopReached.store(true);
        // A step of its opening under way says the word at its end (openingStep): the stop
        // waits for no peer. A station under way is cut short now: its send may wait for a
        // peer that reads nothing until the send's time-out, and the flag alone would be seen
        // only at the next send.
        if (!c->writeMutex.lock(gtimeout(0))) {
            if (c->stationUnderWay.load()) c->closeConnection();
            continue;
        }
        // Its thread waits for the peer: told now when its version is known, else once it is.
        if (c->versionKnown) c->sayStopAndClose();
        c->writeMutex.release();
    }
    return anyTold;
}

void gremoteServer::closeAllConnections(int32_t milliseconds) {
    m_listed.waitForZero(gtimeout(static_cast<uint32_t>(milliseconds)));
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_list) c->closeConnection();
}

void gremoteServer::broadcastStationClosed() {
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_list) {
        gmutexLock holdWrite(c->writeMutex, gtimeout::infinite);
        if (c->state.load() != gregisterClientConnection::running) continue;
        try {
            c->stream->writeByte(codeStationClosing);
            c->stream->flush();
        } catch (const fsocketError&) {
            c->closeConnection();
        }
    }
}

int gremoteServer::endEveryConnection(int32_t milliseconds) {
    {
        gmutexLock hold(m_allMutex, gtimeout::infinite);
        for (gremoteServerConnection* c : m_all) c->closeConnection();
    }
    if (!waitForThreads(milliseconds)) return 0;
    // No connection is left to open: a watch that a stop left is ended and waited for here.
    gmutexLock hold(m_startStopMutex, gtimeout::infinite);
    if (!m_listening.load()) quitOpeningWatch();
    return 1;
}

void gremoteServer::shutdown() {
    stop();
    closeAllConnections(0);
    endEveryConnection(-1);
}

gregisterClientConnection* gremoteServer::connectionAt(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(m_list.size())) return nullptr;
    return m_list[static_cast<size_t>(index)];
}

void gremoteServer::sendLogRecord(const gdateTime& utc, const gstr& text, int kind, int noWindow) {
    // Every listed connection gathers what is written to it (a main connection from the end
    // of its transfer, a data link from its start): the record joins its outgoing bytes and
    // the writer of the log line goes on at once. A peer whose bytes pass the bound is closed.
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_list) {
        gmutexLock holdWrite(c->writeMutex, gtimeout::infinite);
        if (c->state.load() != gregisterClientConnection::running) continue;
        if (c->logOnlyAlarms.load() && kind != plog::kindAlarm) continue;
        try {
            plog::sendRecord(*c->stream, utc, text, kind, noWindow);
            c->stream->flush();
        } catch (const fsocketError&) {
            c->closeConnection();
        }
    }
}

void gremoteServer::forEachPeer(const std::function<void(gsignOnPeer&)>& visit) {
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    for (gremoteServerConnection* c : m_list) visit(*c);
}

void gremoteServer::tellSignedOff(gsignOnPeer& peer, gsignOffNotice notice) { gpeer::tellSignedOff(peer, notice); }

void gremoteServer::tellCurrentUser(gsignOnPeer& peer, const gsignOnSession& session) {
    gpeer::tellCurrentUser(peer, session);
}

bool gremoteServer::enterList(gremoteServerConnection& connection) {
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    // A stop that came first has reached the connection: it ends with the stop's word.
    if (connection.stopReached.load()) return false;
    m_list.insert(m_list.begin(), &connection);
    connection.listed = true;
    m_listed++;
    if (!connection.dataLinkOutput) m_listedOthers++;
    return true;
}

void gremoteServer::leaveList(gremoteServerConnection& connection) {
    gmutexLock holdList(m_listMutex, gtimeout::infinite);
    auto it = std::find(m_list.begin(), m_list.end(), &connection);
    if (it == m_list.end()) return;
    m_list.erase(it);
    connection.listed = false;
    m_listed--;
    if (!connection.dataLinkOutput) m_listedOthers--;
}

// --- serving one connection

namespace {

// The stop reached the connection before its serving: its word, and the connection ends.
[[noreturn]] void endStoppedConnection(gremoteServerConnection& connection) {
    {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        connection.sayStopAndClose();
    }
    throw fsocketError(fsocketError::closedOrReset);
}

}  // namespace

void gremoteServer::takeVersion(gremoteServerConnection& connection, uint32_t version) {
    {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        connection.stream->setPeerVersion(version);
        connection.versionKnown = true;
    }
    // A stop that came while the version was on its way says its word now.
    if (connection.stopReached.load()) endStoppedConnection(connection);
}

void gremoteServer::serve(gremoteServerConnection& connection) {
    try {
        const auto connectionKind = static_cast<kind>(readByte(*connection.stream));
        const bool joins =
            connectionKind == kind::oldStation || connectionKind == kind::station || connectionKind == kind::dataLink;
        connection.kindForList.store(joins ? gremoteServerConnection::listKind::joins
                                           : gremoteServerConnection::listKind::never);
        switch (connectionKind) {
        case kind::oldStation: serveMain(connection, false); break;
        case kind::station: serveMain(connection, true); break;
        case kind::remoteControl: serveRemoteControl(connection); break;
        case kind::legacyOne: serveLegacy(connection, false); break;
        case kind::legacySeries: serveLegacy(connection, true); break;
        case kind::dataLink: serveDataLink(connection); break;
        default: break;
        }
    } catch (const fsocketError&) {
        // The normal end of a connection: closed, reset, a protocol error, or a message that
        // stopped halfway (said before the peer sees its connection close).
        if (connection.stream->messageTimedOut()) noteMessageTimedOut(connection);
    }
    // However its serving met the drop: a write that failed, or a reader that met the close.
    if (connection.stream->failedForNotTaking()) noteNotTaking(connection);
    endConnection(connection);
}

void gremoteServer::endConnection(gremoteServerConnection& connection) {
    connection.state.store(gregisterClientConnection::closed);
    for (auto& s : connection.subscriptions) s->subscribedRegister->removeSubscription(*s);
    connection.subscriptions.clear();
    // Changes gathered for the link before its subscriptions went are dropped with it.
    if (connection.dataLinkOutput) connection.dataLinkOutput->detach();
    leaveList(connection);
    connection.closeConnection();
    gnetRequest::abortAll(connection.pending);
    connection.useCounter.waitForZero(gtimeout::infinite);
    if (connection.stream->peerVersion() < legacyMarksBelow) {
        {
            gmutexLock hold(connection.writeMutex, gtimeout::infinite);
            connection.ended.store(1);
        }
        connection.finished.wait(gtimeout::infinite);
        // The watchdog is done with the connection only once its thread has ended.
        connection.watchdogThread.join();
    }
}

void gremoteServer::serveMain(gremoteServerConnection& connection, bool withVersion) {
    gstream& stream = *connection.stream;
    if (!gallowConnect()) return;
    // Kind 1 has no version on the wire.
    takeVersion(connection, withVersion ? readUInt32(stream) : oldStationVersion);
    if (!sendStationToPeer(connection)) return;
    // From here on its messages are gathered and sent by the sender, as a data link's are:
    // a broadcast or a log line never waits for a peer that stopped reading, and a peer that
    // cannot keep up is dropped.
    {
        gremoteServerConnection::openingStep step(connection);
        stream.flush();
        connection.stream->gatherFor(gnetSender::instance());
    }
    if (!enterList(connection)) endStoppedConnection(connection);
    int onlyAlarms = 0;
    if (stream.peerVersion() >= since::logOnlyAlarms) onlyAlarms = readByte(stream) != 0;
    connection.logOnlyAlarms.store(onlyAlarms != 0);
    {
        // The serving begins unless the stop came first: decided under the write lock,
        // which the stop takes for every listed connection.
        gremoteServerConnection::openingStep step(connection);
        if (!connection.finishOpening()) return;
        connection.state.store(gregisterClientConnection::running);
    }
    if (!onlyAlarms) {
        if (auto report = gnetServices::installed().reportDisabledDevices) {
            gmutexLock hold(connection.writeMutex, gtimeout::infinite);
            // A stop since then said the last word.
            if (connection.state.load() == gregisterClientConnection::running) report(stream);
        }
    }
    gregister::sendAllStates(connection, 1, onlyAlarms);
    {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        stream.flush();
    }
    try {
        messageLoop(connection, false);
    } catch (const fsocketError&) {
        signOff(gsecuritySession(), &connection);
        throw;
    }
}

void gremoteServer::messageLoop(gremoteServerConnection& connection, bool remoteControlMode) {
    gstream& stream = *connection.stream;
    for (;;) {
        const uint8_t c = readByte(stream);
        // From its first byte on, the message must arrive whole in time; what serving it
        // takes afterwards (a sign-on's delay for a guesser) is not the peer's time.
        gsocketStream::messageDeadline whole(*connection.stream);
        switch (c) {
        case codeKeepAlive: break;
        case codeMessage:
        case codeConfirm:
        case codeConfirmOther:
        case codeInput:
        case codePrint:
        case codePrint + 1:
        case codePrint + 2:
        case codeDialogUpdate: gnetRequest::dispatchReply(connection, stream); break;
        case codeReadVariable:
        case codeWriteVariable:
            if (!remoteControlMode) protocolError();
            gnetRequest::dispatchReply(connection, stream);
            break;
        case codeSignOn:
        case codeSignOnConfirmed:
        case codeSignOff:
        case codeSalt:
            if (remoteControlMode) protocolError();
            serveSignOnMessage(connection, c);
            break;
        case codeRunControl:
            if (remoteControlMode) protocolError();
            runControl(connection);
            break;
        case codeAcknowledgeScreen:
            if (remoteControlMode) protocolError();
            acknowledgeScreen(connection);
            break;
        default: protocolError();
        }
    }
}

void gremoteServer::serveSignOnMessage(gremoteServerConnection& connection, uint8_t code) {
    signOnRequest request;
    readSignOnRequest(*connection.stream, code, request);
    serveSignOnRequest(gsecuritySession(), connection, request);
}

void gremoteServer::runControl(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    const int32_t id = readInt32(stream);
    const int32_t handle = readControlHandle(stream);
    gindProgramControl* control = nullptr;
    {
        gqueue& controls = gprogramControls();
        gmutexLock hold(controls.mutex, gtimeout::infinite);
        if (gqueueObject* node = controls.findByNumber(handle))
            control = static_cast<gindProgramControl::numberedLink*>(node)->control;
    }
    if (!control || !control->program.isBound()) protocolError();
    if (!gmayFromPeer(gsecuritySession(), &connection, gclearanceLevels::control)) {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        stream.writeByte(codeControlRefused);
        stream.writeInt32(id);
        stream.flush();
        return;
    }
    // While the station stops, nothing starts and nothing is answered.
    gprogramReference reference;
    if (!controlsCanStart() || !gcontrolProgramReference(control->program, reference)) return;
    connection.takeUse();
    controlRunner()->startRemoteTask(reference, connection, id, gstr::nullString, 1);
}

void gremoteServer::acknowledgeScreen(gremoteServerConnection& connection) {
    gstr name;
    name.readFrom(*connection.stream, 1);
    auto* screen = static_cast<gscreen*>(localScreenTable().find(name));
    if (!screen) protocolError();
    // The level that counts is that of the user signed on from this very connection; the
    // local operator's level and the screen's ACK_CONTROL program have no part in it.
    if (gmayFromPeer(gsecuritySession(), &connection, gclearanceLevels::acknowledge)) screen->postAcknowledgement();
}

void gremoteServer::serveRemoteControl(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    if (!gallowConnect() || !gallowRtsRequests()) return;
    stream.setPeerVersion(readUInt32(stream));
    stream.writeInt32(static_cast<int32_t>(ownVersion));
    stream.flush();
    const int32_t id = readInt32(stream);
    gstr name;
    name.readFrom(stream, 1);
    gdatabaseObject* program = gobjectKind::program().isAvailable() ? gobjectKind::program().table.find(name) : nullptr;
    stream.writeByte(program ? 1 : 0);
    stream.flush();
    if (!program) return;
    // The argument list: each after a byte 1 (its name, then its value in the name's kind),
    // a byte 0 at the end; a repeated name is a protocol error.
    std::vector<gprogramArgument> arguments;
    for (;;) {
        uint8_t more = readByte(stream);
        if (more == 0) break;
        if (more != 1 || arguments.size() >= static_cast<size_t>(maxArgumentValues)) protocolError();
        gprogramArgument argument;
        argument.read(stream);
        for (const gprogramArgument& a : arguments)
            if (a.name.compareNoCase(argument.name) == 0) protocolError();
        arguments.push_back(std::move(argument));
    }
    gstr parent;
    parent.readFrom(stream, 1);
    const int allowDialogs = readByte(stream) != 0;
    if (!connection.finishOpening()) return;
    connection.state.store(gregisterClientConnection::running);
    gprogramReference reference;
    if (controlsCanStart() && gmakeProgramReference(program, &arguments, reference)) {
        connection.takeUse();
        controlRunner()->startRemoteTask(reference, connection, id, parent, allowDialogs);
    }
    messageLoop(connection, true);
}

void gremoteServer::lingerAfterControls(gremoteServerConnection& connection) {
    connection.useCounter.waitForZero(gtimeout::infinite);
    sleepMs(current().legacyLingerMs);
}

void gremoteServer::serveLegacy(gremoteServerConnection& connection, bool series) {
    if (series) {
        connection.finished.reset();
        connection.stream->setPeerVersion(legacySeriesMark);
        const auto watch = [this, c = &connection] { watchdog(c); };
        // Without its watchdog the series ends at once: nothing would mark its end.
        if (!connection.watchdogThread.start("watchdog", platform::ThreadPriority::normal, watch)) {
            connection.finished.set();
            return;
        }
        for (int first = 1;; first = 0) {
            if (!controlsCanStart()) break;
            if (first) {
                legacyRequest(connection);  // timed as the opening
            } else {
                readByte(*connection.stream);  // the separator, not examined: the next request begins
                gsocketStream::messageDeadline whole(*connection.stream);
                legacyRequest(connection);
            }
            if (!gallowRtsRequests()) break;
        }
    } else {
        connection.stream->setPeerVersion(legacyOneMark);
        legacyRequest(connection);
    }
    lingerAfterControls(connection);
}

void gremoteServer::watchdog(gremoteServerConnection* connection) {
    while (controlsCanStart() && connection->ended.load() == 0) sleepMs(100);
    lingerAfterControls(*connection);
    connection->stream->socket().close();
    connection->finished.set();
}

void gremoteServer::legacyRequest(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    const int32_t id = readInt32(stream);
    auto reply = [&](legacyReply code, const gstr& argument) {
        rtsReply(connection, code, id, argument);
        rtsDone(connection, id);
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        stream.flush();
    };
    gstr name;
    if (!name.readFrom(stream, 0)) {
        gstr unknown;
        unknown.loadString(stringRequestUnknownControl);
        reply(legacyReply::malformed, unknown);
        protocolError();
    }
    // The whole request is read before it is answered, so that the next request is never
    // read from inside this one's arguments.
    std::vector<gstr> arguments;
    const int32_t count = readInt32(stream);
    bool malformed = count < 0 || count > maxLegacyArguments;
    for (int32_t i = 0; !malformed && i < count; ++i) {
        gstr argument;
        if (!argument.readFrom(stream, 0)) {
            malformed = true;
            break;
        }
        arguments.push_back(std::move(argument));
    }
    if (malformed) {
        reply(legacyReply::malformed, name);
        protocolError();
    }
    if (!connection.finishOpening()) protocolError();
    if (!gallowRtsRequests()) {
        reply(legacyReply::refused, name);
        return;
    }
    gdatabaseObject* program = gobjectKind::program().isAvailable() ? gobjectKind::program().table.find(name) : nullptr;
    if (!program) {
        reply(legacyReply::noSuchControl, name);
        return;
    }
    gprogramReference reference;
    if (!controlsCanStart() || !gmakeProgramReference(program, nullptr, reference)) return;
    connection.takeUse();
    controlRunner()->startLegacyTask(reference, connection, id, std::move(arguments));
}

void gremoteServer::rtsReply(gremoteServerConnection& connection, legacyReply code, int32_t id, const gstr& argument) {
    uint32_t textId = 0;
    switch (code) {
    case legacyReply::malformed: textId = stringRequestMalformed; break;
    case legacyReply::noSuchControl: textId = stringRequestNoControl; break;
    case legacyReply::refused: textId = stringRequestDenied; break;
    default: break;
    }
    gstr text;
    if (textId) {
        gstr format;
        format.loadString(textId);
        text.substitute(format, argument);
    } else {
        text.assignFrom(argument);
    }
    gmutexLock hold(connection.writeMutex, gtimeout::infinite);
    writeLegacyReply(*connection.stream, id, code, text);
}

void gremoteServer::rtsDone(gremoteServerConnection& connection, int32_t id) {
    gmutexLock hold(connection.writeMutex, gtimeout::infinite);
    if (connection.stream->peerVersion() >= legacySeriesMark) writeLegacyDone(*connection.stream, id);
}

void gremoteServer::serveDataLink(gremoteServerConnection& connection) {
    gstream& stream = *connection.stream;
    if (!gallowConnect()) return;
    takeVersion(connection, readUInt32(stream));
    {
        gremoteServerConnection::openingStep step(connection);
        stream.writeInt32(static_cast<int32_t>(ownVersion));
        stream.flush();
    }
    // A link reads the same registers as a main connection, so the same gate holds: a peer
    // that cannot authenticate is closed, the others authenticate before their list.
    if (gconnectAuthentication() && (stream.peerVersion() < since::authentication || !authenticatePeer(connection)))
        return;
    // The registers' changes reach the link from the thread that makes them: those of one
    // executor batch are written together (registers/gdatalinkoutput.h), and the stream
    // gathers what is written for the sender, so that the station never waits for the peer
    // and a busy link sends many changes at once.
    {
        gremoteServerConnection::openingStep step(connection);
        connection.stream->gatherFor(gnetSender::instance());
    }
    connection.dataLinkOutput = std::make_shared<gdataLinkOutput>(connection);
    if (!enterList(connection)) endStoppedConnection(connection);
    std::unordered_set<const gregister*> subscribed;
    for (;;) {
        const uint8_t cls = readByte(stream);
        if (cls == codeListEnd) break;
        gstr name;
        name.readFrom(stream, 1);
        uint32_t elementCount = 0;
        if (cls == static_cast<uint8_t>(registerClass::analog)) elementCount = readUInt32(stream);
        // A class no register has matches none: that one subscription goes unserved, as one
        // of another class does, and the rest of the list is read on.
        if (cls > static_cast<uint8_t>(registerClass::string)) continue;
        auto* reg = static_cast<gregister*>(localRegisterTable().find(name));
        if (!reg || reg->isKeptLocal()) continue;
        gregisterSupplement* supplement = reg->getSupplement();
        if (!supplement || reg->getClass() != gregisterSupplement::kindOf(cls)) continue;
        if (cls == static_cast<uint8_t>(registerClass::analog)) {
            auto* analog = static_cast<ganalogSupplement*>(supplement);
            if (static_cast<uint32_t>(analog->getElementCount()) != elementCount) continue;
        }
        // A register asked for again is still one subscription, so a link holds at most one
        // for each of the station's registers, whatever its list repeats.
        if (!subscribed.insert(reg).second) continue;
        auto s = std::make_unique<gregisterSubscription>(&connection, reg, connection.dataLinkOutput.get());
        reg->addSubscription(*s);
        connection.subscriptions.push_back(std::move(s));
    }
    {
        gremoteServerConnection::openingStep step(connection);
        if (!connection.finishOpening()) return;
        connection.state.store(gregisterClientConnection::dataLink);
    }
    for (auto it = connection.subscriptions.rbegin(); it != connection.subscriptions.rend(); ++it) {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        // A stop since then said the last word.
        if (connection.state.load() != gregisterClientConnection::dataLink) break;
        (*it)->subscribedRegister->writeDataLinkUpdate(connection);
    }
    {
        gmutexLock hold(connection.writeMutex, gtimeout::infinite);
        stream.flush();
    }
    for (;;) {
        if (readByte(stream) != codeKeepAlive) protocolError();
    }
}
