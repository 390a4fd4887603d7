#include "registers/gdatalinkoutput.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <utility>

#include "foundation/grequest.h"
#include "foundation/gstream.h"
#include "foundation/gworkqueue.h"
#include "platform/thread.h"
#include "registers/gregisterhooks.h"

// One change's message for the links of one group of a set, or for one link alone (a change
// made off the executor that waited behind a batch).
struct gdataLinkRecord {
    std::shared_ptr<const gdataLinkSet> links;
    std::shared_ptr<gdataLinkOutput> one;
    size_t group;
    size_t at;
    size_t count;
};

// A batch: its log and what each change left in it, oldest first.
struct gdataLinkBatchData {
    std::vector<uint8_t> log;
    std::vector<gdataLinkRecord> records;
    uint64_t number = 0;  // the writer's count of hand-overs, this one included
};

// The thread that writes the executor's batches to the links, one batch at a time in the order
// handed over. It runs at normal priority, so a busy machine slows the links no more than any
// other sender, while the executor (below normal) keeps to the registers' own work.
class gdataLinkWriter {
public:
    // Started by the first call; lives as long as the process (a batch may be handed over
    // while it ends).
    static gdataLinkWriter& instance();
    // The writer if it was started, else null.
    static gdataLinkWriter* started() { return s_started.load(); }

    // Queues the batch and gives back an empty one that keeps a spent batch's room.
    void handOver(gdataLinkBatchData& batch);
    void waitUntilWritten();
    // Whether a batch handed over has not been written yet.
    bool writing() const { return m_written.load() != m_handed.load(); }

private:
    gdataLinkWriter() = default;
    static void threadMain(void* writer) { static_cast<gdataLinkWriter*>(writer)->run(); }
    void run();
    void write(gdataLinkBatchData& batch);
    void gatherInto(gdataLinkOutput& link, size_t at, size_t count);

    static std::atomic<gdataLinkWriter*> s_started;

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<gdataLinkBatchData> m_queue;
    std::vector<gdataLinkBatchData> m_spent;
    std::atomic<uint64_t> m_handed{0};
    std::atomic<uint64_t> m_written{0};
    // The links of the batch being written, in the order they first gathered; writer only.
    std::vector<gdataLinkOutput*> m_links;
};

std::atomic<gdataLinkWriter*> gdataLinkWriter::s_started{nullptr};

gdataLinkWriter& gdataLinkWriter::instance() {
    static gdataLinkWriter* const writer = [] {
        auto* w = new gdataLinkWriter;
        // Without a thread of its own the batches are written where they are handed over.
        if (!platform::startThread("data links", platform::ThreadPriority::normal, threadMain, w)) return w;
        s_started.store(w);
        return w;
    }();
    return *writer;
}

void gdataLinkWriter::handOver(gdataLinkBatchData& batch) {
    if (started() != this) {
        write(batch);
        batch.log.clear();
        batch.records.clear();
        return;
    }
    const size_t recordCount = batch.records.size();
    gdataLinkBatchData spent;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        batch.number = m_handed.load() + 1;
        m_handed.store(batch.number);
        m_queue.push_back(std::move(batch));
        if (!m_spent.empty()) {
            spent = std::move(m_spent.back());
            m_spent.pop_back();
        }
    }
    m_work.notify_one();
    // A new batch takes its room at once rather than growing it change by change: the
    // executor's heap then stays as it is while the writer holds the batches.
    if (spent.log.capacity() == 0) {
        spent.log.reserve(gdataLinkOutput::maxGatheredBytes);
        spent.records.reserve(recordCount);
    }
    batch = std::move(spent);
}

void gdataLinkWriter::waitUntilWritten() {
    std::unique_lock<std::mutex> hold(m_lock);
    const uint64_t target = m_handed.load();
    m_done.wait(hold, [&] { return m_written.load() >= target; });
}

void gdataLinkWriter::run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_work.wait(hold, [&] { return !m_queue.empty(); });
        gdataLinkBatchData batch = std::move(m_queue.front());
        m_queue.pop_front();
        hold.unlock();
        write(batch);
        // The links and the log go outside the lock; the room stays for a later batch.
        batch.log.clear();
        batch.records.clear();
        hold.lock();
        m_written.store(batch.number);
        // Kept for the executor: as many as were ever waiting at once, no more.
        m_spent.push_back(std::move(batch));
        m_done.notify_all();
    }
}

void gdataLinkWriter::gatherInto(gdataLinkOutput& link, size_t at, size_t count) {
    if (!link.m_inBatch) {
        link.m_inBatch = true;
        m_links.push_back(&link);
    }
    link.gather(at, count);
}

void gdataLinkWriter::write(gdataLinkBatchData& batch) {
    // The records keep every link alive until the batch is cleared.
    for (const gdataLinkRecord& record : batch.records) {
        if (record.one) {
            gatherInto(*record.one, record.at, record.count);
            continue;
        }
        for (const std::shared_ptr<gdataLinkOutput>& link : record.links->groups[record.group].outputs)
            gatherInto(*link, record.at, record.count);
    }
    for (gdataLinkOutput* link : m_links) {
        {
            std::lock_guard<std::mutex> hold(link->m_lock);
            if (link->m_connection && !link->m_stretches.empty())
                gwriteDataLinkBytes(*link->m_connection, batch.log.data(), link->m_stretches.data(),
                                    link->m_stretches.size());
        }
        link->m_stretches.clear();
        link->m_inBatch = false;
    }
    m_links.clear();
}

namespace {

// The batch being gathered on the executor (or, when a stop left the batch's end unrun, by the
// drain, while no executor runs), so it takes no lock.
struct gdataLinkBatch {
    gdataLinkBatchData data;
    bool endQueued = false;
};

gdataLinkBatch& batch() {
    static gdataLinkBatch* const current = new gdataLinkBatch;  // may be used while the process ends
    return *current;
}

// Set while the batch being gathered holds a record; read by the threads that change
// registers off the executor.
std::atomic<bool> dataLinkBatchGathering{false};

// Queued behind the items that were waiting when the batch's first message was gathered:
// the batch ends when it runs. A drain that cancels it ends the batch too.
class grequestWriteDataLinks : public grequest {
public:
    void execute() override { gdataLinkOutput::writeGathered(); }
    void cancel() override { gdataLinkOutput::writeGathered(); }
};

void addRecord(gdataLinkRecord record) {
    batch().data.records.push_back(std::move(record));
    dataLinkBatchGathering.store(true, std::memory_order_relaxed);
}

}  // namespace

gdataLinkOutput::gdataLinkOutput(gregisterClientConnection& connection) : m_connection(&connection) {
    gdataLinkWriter::instance();
}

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

// A change made off the executor while a batch is not yet written: queued behind the batch's
// end, which was queued before it, it joins the next batch.
class grequestWriteAfterBatch : public grequest {
public:
    grequestWriteAfterBatch(std::shared_ptr<gdataLinkOutput> link, const uint8_t* bytes, size_t count)
        : m_link(std::move(link)), m_bytes(bytes, bytes + count) {}
    void execute() override {
        const size_t at = gdataLinkOutput::logMessage(m_bytes.data(), m_bytes.size());
        addRecord({nullptr, std::move(m_link), 0, at, m_bytes.size()});
        gdataLinkOutput::changeGathered();
    }
    // No executor runs: the batch's end went before it, so the message is written now.
    void cancel() override { m_link->writeAtOnce(m_bytes.data(), m_bytes.size()); }

private:
    std::shared_ptr<gdataLinkOutput> m_link;
    std::vector<uint8_t> m_bytes;
};

}  // namespace

void gdataLinkOutput::writeNow(const uint8_t* bytes, size_t count) {
    gdataLinkWriter* writer = gdataLinkWriter::started();
    if ((dataLinkBatchGathering.load() || (writer && writer->writing())) &&
        gworkQueue::instance().post(new grequestWriteAfterBatch(shared_from_this(), bytes, count)))
        return;
    // No executor takes it (the queue stops): the batches handed over go first.
    if (writer && writer->writing()) writer->waitUntilWritten();
    writeAtOnce(bytes, count);
}

void gdataLinkOutput::writeAtOnce(const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    const stretch whole{0, count};
    if (m_connection) gwriteDataLinkBytes(*m_connection, bytes, &whole, 1);
}

size_t gdataLinkOutput::logMessage(const uint8_t* bytes, size_t count) {
    gdataLinkBatch& b = batch();
    // A full log is handed over before the message goes in: the links that have it are
    // written whole, in order, and the message starts the next log.
    if (!b.data.log.empty() && b.data.log.size() + count > maxGatheredBytes) writeGathered();
    const size_t at = b.data.log.size();
    b.data.log.insert(b.data.log.end(), bytes, bytes + count);
    return at;
}

const uint8_t* gdataLinkOutput::loggedBytes(size_t at) { return batch().data.log.data() + at; }

void gdataLinkOutput::gatherFor(const std::shared_ptr<const gdataLinkSet>& links, size_t group, size_t at,
                                size_t count) {
    addRecord({links, nullptr, group, at, count});
}

void gdataLinkOutput::changeGathered() {
    gdataLinkBatch& b = batch();
    if (b.endQueued || b.data.records.empty()) return;
    b.endQueued = true;
    // A stopping queue takes nothing more: the batch ends here.
    if (!gworkQueue::instance().post(new grequestWriteDataLinks)) writeGathered();
}

void gdataLinkOutput::gather(size_t at, size_t count) {
    if (!m_stretches.empty() && m_stretches.back().end == at) {
        m_stretches.back().end = at + count;
    } else {
        m_stretches.push_back({at, at + count});
    }
}

void gdataLinkOutput::writeGathered() {
    gdataLinkBatch& b = batch();
    b.endQueued = false;
    if (b.data.records.empty()) {
        b.data.log.clear();
        return;
    }
    // Records exist only for links, and the first link started the writer.
    gdataLinkWriter::instance().handOver(b.data);
    dataLinkBatchGathering.store(false);
}

void gdataLinkOutput::waitUntilWritten() {
    if (gdataLinkWriter* writer = gdataLinkWriter::started()) writer->waitUntilWritten();
}
