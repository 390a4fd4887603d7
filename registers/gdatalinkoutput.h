// How register changes reach one data link. The changes that the work queue's executor makes
// are gathered per link until the executor has run what was queued when the first of them
// came; each link then gets all of its gathered messages in one write, in the order made.
// Nothing is coalesced: every change goes out. A link that gathers more than a bound within
// one batch is written to at once, so a batch holds little per link; what the connection
// cannot send in time is its own stream's affair (a peer that does not keep up is dropped).
// Changes made on any other thread are written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class gregisterClientConnection;

class gdataLinkOutput : public std::enable_shared_from_this<gdataLinkOutput> {
public:
    // What one link gathers within one batch before it is written to at once.
    static constexpr size_t maxGatheredBytes = size_t{64} << 10;

    // Owned through a shared pointer: a batch keeps the links it gathered for.
    explicit gdataLinkOutput(gregisterClientConnection& connection) : m_connection(&connection) {}

    // The connection goes: once this returns nothing is written to it any more, and what is
    // still gathered for it is dropped.
    void detach();

    // 1 when the changes made on the calling thread are gathered: it is the executor.
    static int gathersOnThisThread();
    // One change's message: gathered (gathering is gathersOnThisThread), else written now.
    void send(const uint8_t* bytes, size_t count, int gathering) {
        if (gathering) {
            gather(bytes, count);
        } else {
            writeNow(bytes, count);
        }
    }

    // Writes every link's gathered messages (the end of a batch). Called on the executor, or
    // while none runs.
    static void writeGathered();

private:
    void gather(const uint8_t* bytes, size_t count);
    void writeNow(const uint8_t* bytes, size_t count);

    std::mutex m_lock;  // the connection pointer, and every write to the connection
    gregisterClientConnection* m_connection;
    // The current batch's messages for this link; only the batch's thread touches them.
    std::unique_ptr<uint8_t[]> m_gathered;
    size_t m_gatheredSize = 0;
    size_t m_gatheredRoom = 0;
    bool m_inBatch = false;
};

// Writes one message whole to a data-link connection under its write mutex, when it is
// still a running data link; a failing write closes the connection.
void gwriteDataLinkBytes(gregisterClientConnection& connection, const uint8_t* bytes, size_t count);
