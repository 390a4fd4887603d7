/*
 * Runs stored hooks when an owner cancels. The flag and the hook list change under one mutex, so a
 * hook that races with cancel() is either stored in time for it or run at once by onCancel().
 */
#include "foundation/gguiowner.h"

void gguiOwner::cancel() {
    std::vector<std::pair<hookId, std::function<void()>>> hooks;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_cancelled) return;
        m_cancelled = true;
        hooks.swap(m_hooks);
    }
    // Outside the lock: a hook may end a wait whose thread then removes its hook.
    for (auto& entry : hooks) entry.second();
}

bool gguiOwner::isCancelled() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_cancelled;
}

bool gguiOwner::stillRunning() const {
    if (isCancelled()) return false;
    // The test is called with the mutex free, so it may use this owner itself.
    return !m_test || m_test();
}

gguiOwner::hookId gguiOwner::onCancel(std::function<void()> hook) {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_cancelled) {
            // Ids start at 1, so the 0 returned after a cancel never matches a stored hook.
            const hookId id = m_nextId++;
            m_hooks.emplace_back(id, std::move(hook));
            return id;
        }
    }
    hook();
    return 0;
}

// Once cancel() has taken the list this finds nothing, and it does not wait for a hook still
// running.
void gguiOwner::removeHook(hookId id) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
        if (it->first == id) {
            m_hooks.erase(it);
            return;
        }
    }
}
