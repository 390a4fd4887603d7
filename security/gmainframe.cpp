/*
 * Supplies the one lock that guards the main window, made on first use so that even early callers
 * find it ready.
 */
#include "security/gmainframe.h"

namespace {
gmutex& frameLock() {
    static gmutex lock;
    return lock;
}
}  // namespace

gmutexHandle& gmainFrameLock() { return frameLock(); }

