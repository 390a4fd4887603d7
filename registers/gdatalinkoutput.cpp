#include "registers/gdatalinkoutput.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/grequest.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "registers/gregisterhooks.h"

namespace {

constexpr size_t minimumRoom = 1024;

// The links with gathered messages, in the order they first gathered in this batch. Used by
// the executor only (or, when a stop left the batch's end unrun, by the drain, while no
// executor runs), so it takes no lock.
struct gdataLinkBatch {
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

void gwriteDataLinkBytes(gregisterClientConnection& connection, const uint8_t* bytes, size_t count) {
    try {
        gmutexLock hold(connection.connectionMutex(), gtimeout::infinite);
        if (connection.connectionState() != gregisterClientConnection::dataLink) return;
        gstream& stream = connection.connectionStream();
        // Every writer flushes before it lets the mutex go; the whole message passes in one.
        stream.flush();
        stream.writeRaw(bytes, static_cast<int32_t>(count));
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

void gdataLinkOutput::writeNow(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_connection) gwriteDataLinkBytes(*m_connection, bytes, count);
}

void gdataLinkOutput::gather(const uint8_t* bytes, size_t count) {
    gdataLinkBatch& b = batch();
    if (!m_inBatch) {
        m_inBatch = true;
        b.links.push_back(shared_from_this());
    }
    if (m_gatheredRoom - m_gatheredSize < count) {
        const size_t room = std::max({m_gatheredSize + count, 2 * m_gatheredRoom, minimumRoom});
        std::unique_ptr<uint8_t[]> larger(new uint8_t[room]);
        if (m_gatheredSize) std::memcpy(larger.get(), m_gathered.get(), m_gatheredSize);
        m_gathered = std::move(larger);
        m_gatheredRoom = room;
    }
    std::memcpy(m_gathered.get() + m_gatheredSize, bytes, count);
    m_gatheredSize += count;
    if (m_gatheredSize >= maxGatheredBytes) {
        // Written now, in order: the batch's later messages for this link follow it.
        writeNow(m_gathered.get(), m_gatheredSize);
        m_gatheredSize = 0;
    }
    if (!b.endQueued) {
        b.endQueued = true;
        // A stopping queue takes nothing more: the batch ends here.
        if (!gworkQueue::instance().post(new grequestWriteDataLinks)) writeGathered();
    }
}

void gdataLinkOutput::writeGathered() {
    gdataLinkBatch& b = batch();
    b.endQueued = false;
    std::vector<std::shared_ptr<gdataLinkOutput>> links;
    links.swap(b.links);
    for (const std::shared_ptr<gdataLinkOutput>& link : links) {
        if (link->m_gatheredSize) link->writeNow(link->m_gathered.get(), link->m_gatheredSize);
        link->m_gatheredSize = 0;
        link->m_inBatch = false;
    }
    // The list keeps its room for the next batch.
    links.clear();
    if (b.links.empty()) b.links.swap(links);
}
