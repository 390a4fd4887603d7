#include "security/gmainframe.h"

namespace {
gmutex& frameLock() {
    static gmutex lock;
    return lock;
}
gmainFrame* installedFrame = nullptr;   // guarded by frameLock
}  // namespace

gmutexHandle& gmainFrameLock() { return frameLock(); }

void gsetMainFrame(gmainFrame* frame) {
    gmutexLock lock(frameLock(), gtimeout::infinite);
    installedFrame = frame;
}

gmainFrame* getMainFrame() { return installedFrame; }
