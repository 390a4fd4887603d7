// gqueue and gqueueObject: an intrusive first-in-first-out queue that hands objects from one
// thread to another. Objects enter at the head and leave from the tail; the not-empty event
// is signalled exactly while the queue holds an object. Callers hold the queue's mutex
// around queue and unqueue; neither takes it.
#pragma once

#include <cstdint>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"

class gqueueObject;

class gqueue {
public:
    gqueue() = default;
    ~gqueue();

    gqueue(const gqueue&) = delete;
    gqueue& operator=(const gqueue&) = delete;

    // The object with the number (see gqueueObject::queueNumbered), searched from the
    // oldest, or none.
    gqueueObject* findByNumber(int32_t number);

    gmutex mutex;
    gevent notEmpty{1, 0};
    gqueueObject* head = nullptr;  // the newest object
    gqueueObject* tail = nullptr;  // the oldest object
};

class gqueueObject {
public:
    gqueueObject() = default;
    // A copy is a new object, in no queue; the links belong to the object itself.
    gqueueObject(const gqueueObject&) {}
    gqueueObject& operator=(const gqueueObject&) { return *this; }
    virtual ~gqueueObject();

    // Puts the object at the head; throws when it is already in a queue.
    void queue(gqueue& q);
    // As queue, but leaves the not-empty event alone, for an owner that wakes its reader
    // its own way; true when the queue was empty before.
    bool link(gqueue& q);
    // Numbers the object one above the head's (0 in an empty queue), then queues it.
    void queueNumbered(gqueue& q);
    // Takes the object out of its queue, if it is in one.
    void unqueue();

    gqueue* owner = nullptr;
    gqueueObject* newer = nullptr;  // towards the head
    gqueueObject* older = nullptr;  // towards the tail
    int32_t number = 0;
};
