#include "station/greference.h"

#include "station/gstationloader.h"

greference::greference(const greference& other)
    : target(other.target), cachedA(other.cachedA), cachedB(other.cachedB) {
    if (gstationConnection* held = connection()) ++held->useCount;
}

greference& greference::operator=(const greference& other) {
    if (this == &other) return *this;
    // Count in the new connection before letting the old one go, so that assigning a
    // reference to another one naming the same connection never lets its count touch 0.
    if (gstationConnection* incoming = other.connection()) ++incoming->useCount;
    release();
    target = other.target;
    cachedA = other.cachedA;
    cachedB = other.cachedB;
    return *this;
}

greference::~greference() {
    // A count already at 0 here is a fault elsewhere; a destructor must not throw over it.
    try {
        release();
    } catch (...) {
    }
}

void greference::set(gstationConnection* newTarget) {
    target = newTarget;
    if (newTarget == nullptr) return;
    if (newTarget == localStation()) {
        cachedB = gstationGeneration.load();
        return;
    }
    cachedA = newTarget->generation.load();
    cachedB = newTarget->stationCounter.load();
    ++newTarget->useCount;
}

void greference::reset(gstationConnection* newTarget) {
    if (newTarget == target) return;
    if (gstationConnection* held = connection()) held->useCount--;
    target = nullptr;
    set(newTarget);
}

void greference::refresh() {
    if (gstationConnection* held = connection()) {
        cachedA = held->generation.load();
        cachedB = held->stationCounter.load();
        return;
    }
    cachedB = gstationGeneration.load();
}

void greference::release() {
    gstationConnection* held = connection();
    if (!held) return;
    held->useCount--;
    target = nullptr;
}

greferenceLock::greferenceLock(const greference& reference) {
    if (gstationConnection* connection = reference.connection()) {
        connection->stationMutex().lock();
        m_locked = connection;
    }
}

greferenceLock::~greferenceLock() { release(); }

void greferenceLock::release() {
    if (!m_locked) return;
    m_locked->stationMutex().unlock();
    m_locked = nullptr;
}
