/*
 * Links objects into a doubly linked chain through their own pointers, keeping the queue's head,
 * tail and event in step. The owner pointer marks membership: link sets it, and unqueue clears it
 * last because the steps before still reach the queue through it.
 */
#include "foundation/gqueue.h"

#include <stdexcept>

gqueue::~gqueue() = default;

gqueueObject* gqueue::findByNumber(int32_t wanted) {
    for (gqueueObject* object = tail; object != nullptr; object = object->newer) {
        if (object->number == wanted) return object;
    }
    return nullptr;
}

gqueueObject::~gqueueObject() = default;

void gqueueObject::queue(gqueue& q) {
    if (link(q)) q.notEmpty.set();
}

bool gqueueObject::link(gqueue& q) {
    if (owner != nullptr) throw std::logic_error("object already queued in gqueueObject::queue()");
    newer = nullptr;
    older = q.head;
    if (q.head != nullptr) q.head->newer = this;
    q.head = this;
    owner = &q;
    if (q.tail != nullptr) return false;
    q.tail = this;
    return true;
}

void gqueueObject::queueNumbered(gqueue& q) {
    if (owner != nullptr) throw std::logic_error("object already queued in gqueueObject::queue()");
    // The number follows the current head, not a lifetime count, so numbering starts again at 0
    // once the queue has run empty.
    number = q.head != nullptr ? q.head->number + 1 : 0;
    queue(q);
}

void gqueueObject::unqueue() {
    if (owner == nullptr) return;
    if (newer != nullptr) {
        newer->older = older;
    } else {
        owner->head = older;
    }
    if (older != nullptr) {
        older->newer = newer;
    } else {
        owner->tail = newer;
    }
    newer = nullptr;
    older = nullptr;
    if (owner->head == nullptr) owner->notEmpty.reset();
    owner = nullptr;
}
