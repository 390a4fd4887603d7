#include "scl/sclcalltask.h"

#include "scl/sclcategory.h"

sclCallTask::sclCallTask(const gprogramReference& reference, sclTask& caller) : sclTask(reference), m_caller(caller) {
    setDevice(caller.device());
}

int sclCallTask::isCategoryAllowed(int32_t category) {
    return category == sclCategory::parentVariables ? 1 : m_caller.isCategoryAllowed(category);
}
