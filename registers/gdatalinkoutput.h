// How register changes reach one data link. The changes that the work queue's executor makes
// are gathered until the executor has run what was queued when the first of them came: each
// message goes once into the batch's log, with a note of the register's links (one note per
// change, however many links follow the register). At the batch's end the executor hands the
// whole batch to the data-link writer, a thread of normal priority, which gives each link its
// stretches of the log in one write, in the order made: the executor's work per change does
// not grow with the number of links, and it never writes to a connection. Nothing is
// coalesced: every change goes out. A batch whose log reaches a bound is handed over at once,
// so a batch holds little; what the connection cannot send in time is its own stream's affair
// (a peer that does not keep up is dropped). Changes made on any other thread are written at
// once, unless a batch has not been written yet: then the change is queued behind the batch's
// end and joins the next batch, so that a link never gets an older value after a newer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class gregisterClientConnection;
class gdataLinkOutput;

// The data links of one register as a change on the executor finds them, grouped by the
// protocol version they read; immutable once made, so that a batch can keep it.
struct gdataLinkSet {
    struct group {
        uint32_t version;
        std::vector<std::shared_ptr<gdataLinkOutput>> outputs;
    };
    std::vector<group> groups;
};

class gdataLinkOutput : public std::enable_shared_from_this<gdataLinkOutput> {
public:
    // What a batch's log holds before the batch is written out at once.
    static constexpr size_t maxGatheredBytes = size_t{64} << 10;

    // Owned through a shared pointer: a batch keeps the links it gathered for. The first
    // output starts the writer, from the thread that opens the link: a thread started by the
    // executor would inherit its lower priority.
    explicit gdataLinkOutput(gregisterClientConnection& connection);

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
    // Gathering: the logged message at that position is for the links of one group of the set.
    static void gatherFor(const std::shared_ptr<const gdataLinkSet>& links, size_t group, size_t at, size_t count);
    // Gathering: every link of the change has it; the batch's end is queued once.
    static void changeGathered();
    // Not gathering: writes one message now, or after the batch that holds messages for
    // this link.
    void writeNow(const uint8_t* bytes, size_t count);
    // Writes one message at once, whatever a batch holds.
    void writeAtOnce(const uint8_t* bytes, size_t count);

    // Hands the batch to the data-link writer (the end of a batch). Called on the executor, or
    // while none runs.
    static void writeGathered();
    // Waits until the writer has written every batch handed to it so far (tests, and a close
    // that wants the links' last changes on their way).
    static void waitUntilWritten();

    struct stretch {
        size_t begin;
        size_t end;
    };

private:
    friend class gdataLinkWriter;
    // The writer's side: the logged message at that position is for this link too.
    void gather(size_t at, size_t count);

    std::mutex m_lock;  // the connection pointer, and every write to the connection
    gregisterClientConnection* m_connection;
    // The stretches of the batch being written for this link, and whether the link is among
    // that batch's links; only the writer's thread touches them.
    std::vector<stretch> m_stretches;
    bool m_inBatch = false;
};

// Writes stretches of bytes, joined, in one write to a data-link connection under its write
// mutex, when it is still a running data link; a failing write closes the connection.
void gwriteDataLinkBytes(gregisterClientConnection& connection, const uint8_t* base,
                         const gdataLinkOutput::stretch* stretches, size_t count);
