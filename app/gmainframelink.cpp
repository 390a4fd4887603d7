#include "app/gmainframelink.h"

#include "app/gguithread.h"
#include "security/gmainframe.h"

namespace {
gmainFrameReceiver* s_frame = nullptr;  // guarded by gmainFrameLock()
}  // namespace

gmainFrameReceiver* getMainFrameReceiver() {
    gmutexLock hold(gmainFrameLock(), gtimeout::infinite);
    return s_frame;
}

QWidget* mainWindowWidget() {
    gmainFrameReceiver* frame = getMainFrameReceiver();
    return frame ? frame->window() : nullptr;
}

void setMainFrameReceiver(gmainFrameReceiver* frame) {
    gmutexLock hold(gmainFrameLock(), gtimeout::infinite);
    s_frame = frame;
}

bool postToMainFrame(std::unique_ptr<gmainFrameTask> task) {
    {
        gmutexLock hold(gmainFrameLock(), gtimeout::infinite);
        if (s_frame) {
            // The window may unregister before the work arrives; the work then goes unrun.
            return gguiThread::post(makeGuiTask([work = std::move(task)]() mutable {
                if (gmainFrameReceiver* frame = getMainFrameReceiver()) work->run(*frame);
            }));
        }
    }
    task.reset();  // outside the lock: freeing the payload may post again
    return false;
}
