// How register changes reach one data link. The changes that the work queue's executor makes
// are gathered until the executor has run what was queued when the first of them came: each
// message goes once into the batch's log, and each link notes which stretches of the log are
// its own; at the batch's end each link gets them in one write, in the order made. Nothing is
// coalesced: every change goes out. A batch whose log reaches a bound is written out at once,
// so a batch holds little; what the connection cannot send in time is its own stream's affair
// (a peer that does not keep up is dropped). Changes made on any other thread are written at
// once, unless the link has messages waiting in a batch: then the change is queued behind the
// batch's end, so that a link never gets an older value after a newer one.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class gregisterClientConnection;

class gdataLinkOutput : public std::enable_shared_from_this<gdataLinkOutput> {
public:
    // What a batch's log holds before the batch is written out at once.
    static constexpr size_t maxGatheredBytes = size_t{64} << 10;

    // Owned through a shared pointer: a batch keeps the links it gathered for.
    explicit gdataLinkOutput(gregisterClientConnection& connection) : m_connection(&connection) {}

    // The connection goes: once this returns nothing is written to it any more, and what is
    // still gathered for it is dropped.
    void detach();

    // 1 when the changes made on the calling thread are gathered: it is the executor.
    static int gathersOnThisThread();
    // Gathering: puts one message into the batch's log and answers where it starts; the
    // position holds until the next message is logged (a full log is written out first).
    static size_t logMessage(const uint8_t* bytes, size_t count);
    // Gathering: the logged bytes at that position, until the next message is logged.
    static const uint8_t* loggedBytes(size_t at);
    // Gathering: the logged message at that position is for this link too.
    void gather(size_t at, size_t count);
    // Gathering: every link of the change has it; the batch's end is queued once.
    static void changeGathered();
    // Not gathering: writes one message now, or after the batch that holds messages for
    // this link.
    void writeNow(const uint8_t* bytes, size_t count);
    // Writes one message at once, whatever a batch holds.
    void writeAtOnce(const uint8_t* bytes, size_t count);

    // Writes every link's gathered messages (the end of a batch). Called on the executor, or
    // while none runs.
    static void writeGathered();

    struct stretch {
        size_t begin;
        size_t end;
    };

private:
    std::mutex m_lock;  // the connection pointer, and every write to the connection
    gregisterClientConnection* m_connection;
    // The current batch's stretches of its log for this link; only the batch's thread
    // touches them.
    std::vector<stretch> m_stretches;
    // Set while the current batch holds messages for this link; other threads read it.
    std::atomic<bool> m_inBatch{false};
};

// Writes stretches of bytes, joined, in one write to a data-link connection under its write
// mutex, when it is still a running data link; a failing write closes the connection.
void gwriteDataLinkBytes(gregisterClientConnection& connection, const uint8_t* base,
                         const gdataLinkOutput::stretch* stretches, size_t count);
