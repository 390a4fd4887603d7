#include "registers/gdatalinkoutput.h"

#include <exception>
#include <utility>

#include "foundation/grequest.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "registers/gregisterhooks.h"

namespace {

// The current batch: its log and the links with messages in it, in the order they first
// gathered. Used by the executor only (or, when a stop left the batch's end unrun, by the
// drain, while no executor runs), so it takes no lock.
struct gdataLinkBatch {
    std::vector<uint8_t> log;
    std::vector<std::shared_ptr<gdataLinkOutput>> links;
    bool endQueued = false;
};

gdataLinkBatch& batch() {
    static gdataLinkBatch* const current = new gdataLinkBatch;  // may be used while the process ends
    return *current;
}

// Queued behind the items that were waiting when the batch's first message was gathered:
// the batch ends when it runs. A drain that cancels it ends the batch too.
class grequestWriteDataLinks : public grequest {
public:
    void execute() override { gdataLinkOutput::writeGathered(); }
    void cancel() override { gdataLinkOutput::writeGathered(); }
};

}  // namespace

void gwriteDataLinkBytes(gregisterClientConnection& connection, const uint8_t* base,
                         const gdataLinkOutput::stretch* stretches, size_t count) {
    try {
        gmutexLock hold(connection.connectionMutex(), gtimeout::infinite);
        if (connection.connectionState() != gregisterClientConnection::dataLink) return;
        gstream& stream = connection.connectionStream();
        // Every writer flushes before it lets the mutex go; the stretches pass in one write.
        stream.flush();
        if (count == 1) {
            stream.writeRaw(base + stretches[0].begin, static_cast<int32_t>(stretches[0].end - stretches[0].begin));
            return;
        }
        thread_local std::vector<uint8_t> joined;
        joined.clear();
        for (size_t i = 0; i < count; ++i)
            joined.insert(joined.end(), base + stretches[i].begin, base + stretches[i].end);
        if (!joined.empty()) stream.writeRaw(joined.data(), static_cast<int32_t>(joined.size()));
    } catch (const std::exception&) {
        // This link is gone; its reader ends the connection.
        connection.closeConnection();
    }
}

void gdataLinkOutput::detach() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_connection = nullptr;
}

int gdataLinkOutput::gathersOnThisThread() { return gworkQueue::instance().isExecutorThread(); }

namespace {

// A change made off the executor while a batch holds messages for its link: queued behind the
// batch's end, which was queued before it. Later batches hold only changes made after it.
class grequestWriteAfterBatch : public grequest {
public:
    grequestWriteAfterBatch(std::shared_ptr<gdataLinkOutput> link, const uint8_t* bytes, size_t count)
        : m_link(std::move(link)), m_bytes(bytes, bytes + count) {}
    void execute() override { m_link->writeAtOnce(m_bytes.data(), m_bytes.size()); }
    void cancel() override { execute(); }

private:
    std::shared_ptr<gdataLinkOutput> m_link;
    std::vector<uint8_t> m_bytes;
};

}  // namespace

void gdataLinkOutput::writeNow(const uint8_t* bytes, size_t count) {
    // A batch's end clears the flag only once it has written this link's messages.
    if (m_inBatch.load() && gworkQueue::instance().post(new grequestWriteAfterBatch(shared_from_this(), bytes, count)))
        return;
    writeAtOnce(bytes, count);
}

void gdataLinkOutput::writeAtOnce(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    const stretch whole{0, count};
    if (m_connection) gwriteDataLinkBytes(*m_connection, bytes, &whole, 1);
}

size_t gdataLinkOutput::logMessage(const uint8_t* bytes, size_t count) {
    gdataLinkBatch& b = batch();
    // A full log is written out before the message goes in: the links that have it are
    // written whole, in order, and the message starts the next log.
    if (!b.log.empty() && b.log.size() + count > maxGatheredBytes) writeGathered();
    const size_t at = b.log.size();
    b.log.insert(b.log.end(), bytes, bytes + count);
    return at;
}

const uint8_t* gdataLinkOutput::loggedBytes(size_t at) { return batch().log.data() + at; }

void gdataLinkOutput::changeGathered() {
    gdataLinkBatch& b = batch();
    if (b.endQueued || b.links.empty()) return;
    b.endQueued = true;
    // A stopping queue takes nothing more: the batch ends here.
    if (!gworkQueue::instance().post(new grequestWriteDataLinks)) writeGathered();
}

void gdataLinkOutput::gather(size_t at, size_t count) {
    if (!m_inBatch.load()) {
        m_inBatch.store(true);
        batch().links.push_back(shared_from_this());
    }
    if (!m_stretches.empty() && m_stretches.back().end == at) {
        m_stretches.back().end = at + count;
    } else {
        m_stretches.push_back({at, at + count});
    }
}

void gdataLinkOutput::writeGathered() {
    gdataLinkBatch& b = batch();
    b.endQueued = false;
    std::vector<std::shared_ptr<gdataLinkOutput>> links;
    links.swap(b.links);
    for (const std::shared_ptr<gdataLinkOutput>& link : links) {
        {
            std::lock_guard<std::mutex> hold(link->m_lock);
            if (link->m_connection && !link->m_stretches.empty())
                gwriteDataLinkBytes(*link->m_connection, b.log.data(), link->m_stretches.data(),
                                    link->m_stretches.size());
        }
        link->m_stretches.clear();
        link->m_inBatch.store(false);
    }
    b.log.clear();
    // The list keeps its room for the next batch.
    links.clear();
    if (b.links.empty()) b.links.swap(links);
}
