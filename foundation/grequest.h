// grequest: a change to station objects that some thread wants made; posted to the work
// queue, whose executor runs the items one at a time in posting order. Beside it the
// queue's own wake-up item and the item that tells a chain of listeners about a change.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/gevent.h"
#include "foundation/gqueue.h"

class grequest;
class gworkQueue;

// A count of executor CPU time (100 ns ticks) spent on some owner's items (a port's data),
// shared by the owner and the executor: the executor adds an item's time once the items
// for the same count that follow it have run too, which may be after the owner is gone.
using gexecutorTally = std::shared_ptr<std::atomic<uint64_t>>;

// The queue link of an item, which knows the item it belongs to.
class grequestLink : public gqueueObject {
public:
    explicit grequestLink(grequest* owner) : request(owner) {}
    grequest* const request;
};

class grequest {
public:
    grequest();
    virtual ~grequest();

    grequest(const grequest&) = delete;
    grequest& operator=(const grequest&) = delete;

    // Does the work, on the executor thread. Must handle and report its own failures:
    // nothing that escapes it is caught.
    virtual void execute() = 0;
    // Called instead of execute for an item still queued when the queue is drained.
    virtual void cancel();
    // The count that the executor's CPU time for this item is added to, or null for none.
    // Asked once, just before the item runs.
    virtual const gexecutorTally* tally() const { return nullptr; }

    grequestLink link{this};
    // The event that a waiting poster sleeps on, which lives with that poster: set once
    // the item has run or has been cancelled. Null unless a poster waits, so that an item
    // nobody waits for costs no event of its own.
    gevent* done = nullptr;
    // 1 when the poster waits for the item; set by the post.
    int wait = 0;

private:
    friend class gworkQueue;
    // Set by the executor before it releases a waiting poster, so that the poster can
    // tell an item that ran from one that was cancelled by the drain.
    int ran = 0;
    // How many drains the queue had made when the poster found it open: an item that
    // arrives after a later drain belongs to the station that drain ended.
    uint32_t postedAfterDrains = 0;
};

// The item with which a stop wakes the executor. The executor never runs an item once
// the queue is stopping, so running this one is a programming error.
class grequestDummy : public grequest {
public:
    void execute() override;
};

// Tells every listener of a chain, once each and first to last, that something changed.
// Node is the listener type of the chain's owner: it has notify(argument), the argument
// it is to be given, and next (the following node, or none). The chain is read when the
// item runs, so listeners linked in between are told too.
template <class Node>
class grequestNotifyListeners : public grequest {
public:
    explicit grequestNotifyListeners(Node* first) : first(first) {}

    void execute() override {
        for (Node* node = first; node != nullptr; node = node->next) node->notify(node->argument);
    }

    Node* first;
};
