#include "station/gwaitforevents.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/sync.h"

namespace {

using clock = std::chrono::steady_clock;

bool isSatisfied(platform::WaitStatus status) {
    return status == platform::WaitStatus::signalled || status == platform::WaitStatus::abandoned;
}

}  // namespace

int gwaitForEvents(const garray<gevent*>& events, uint32_t timeoutMs, int waitAll) {
    std::vector<platform::Waitable*> handles;
    for (int32_t i = 0; i < events.count(); ++i) {
        if (!events[i]) continue;
        platform::Waitable* handle = &events[i]->handle();
        // A wait for all refuses an object listed twice; waiting for it once is the same.
        if (waitAll && std::find(handles.begin(), handles.end(), handle) != handles.end()) continue;
        handles.push_back(handle);
    }
    if (handles.empty()) return waitAll ? 0 : 1;

    if (!waitAll) {
        size_t n = std::min(handles.size(), platform::maxWaitObjects);
        return isSatisfied(platform::waitForAny(handles.data(), n, timeoutMs).status) ? 1 : 0;
    }

    // Events past the 64th are not dropped: each group of 64 is waited for in turn, and the
    // time left for a group is what remains of the whole time-out.
    const bool forever = timeoutMs == platform::infiniteWait;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t first = 0; first < handles.size(); first += platform::maxWaitObjects) {
        size_t n = std::min(handles.size() - first, platform::maxWaitObjects);
        uint32_t wait = platform::infiniteWait;
        if (!forever) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = left > 0 ? static_cast<uint32_t>(left) : 0;
        }
        if (!isSatisfied(platform::waitForAll(handles.data() + first, n, wait).status)) return 0;
    }
    return 1;
}
