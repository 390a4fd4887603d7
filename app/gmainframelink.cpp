#include "app/gmainframelink.h"

#include "app/gguithread.h"

namespace {
gmainFrameReceiver* s_frame = nullptr;
}  // namespace

std::mutex& mainFrameMutex() {
    static std::mutex mutex;
    return mutex;
}

gmainFrameReceiver* getMainFrame() { return s_frame; }

void setMainFrame(gmainFrameReceiver* frame) {
    std::lock_guard<std::mutex> hold(mainFrameMutex());
    s_frame = frame;
}

bool postToMainFrame(std::unique_ptr<gmainFrameTask> task) {
    std::unique_lock<std::mutex> hold(mainFrameMutex());
    if (!getMainFrame()) {
        hold.unlock();
        task.reset();
        return false;
    }
    // The window may unregister before the work arrives; the work then goes unrun.
    return gguiThread::post(makeGuiTask([work = std::move(task)]() mutable {
        gmainFrameReceiver* frame = nullptr;
        {
            std::lock_guard<std::mutex> look(mainFrameMutex());
            frame = getMainFrame();
        }
        if (frame) work->run(*frame);
    }));
}
