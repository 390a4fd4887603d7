/*
 * Lets a called program work on its caller's device and under its permissions, and use the
 * caller's grab set until it makes one.
 */
#include "scl/sclcalltask.h"

#include "devices/gdrivergrab.h"
#include "scl/sclcategory.h"

// The caller is held by reference, so it must outlive this task.
sclCallTask::sclCallTask(const gprogramReference& reference, sclTask& caller) : sclTask(reference), m_caller(caller) {
    setDevice(caller.device());
}

int sclCallTask::isCategoryAllowed(int32_t category) {
    // Access to the caller's variables is granted even when the caller itself is refused that
    // category.
    return category == sclCategory::parentVariables ? 1 : m_caller.isCategoryAllowed(category);
}

gdriverGrab* sclCallTask::getGrabSet() {
    gdriverGrab* own = sclTask::getGrabSet();
    return own != nullptr ? own : m_caller.getGrabSet();
}

void sclCallTask::setGrabSet(std::unique_ptr<gdriverGrab> set) {
    if (set == nullptr && sclTask::getGrabSet() == nullptr) {
        m_caller.setGrabSet(nullptr);
        return;
    }
    sclTask::setGrabSet(std::move(set));
}
