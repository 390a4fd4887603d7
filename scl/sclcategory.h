// The categories of SCL commands and functions: what a word may touch. Each kind of task
// answers which categories its programs may use (sclTask::isCategoryAllowed).
#pragma once

#include <cstdint>

namespace sclCategory {
constexpr int32_t general = 0;
constexpr int32_t parentVariables = 1;
constexpr int32_t registerRead = 2;
constexpr int32_t registerWrite = 3;
constexpr int32_t driverObjectRead = 4;
constexpr int32_t driverObjectWrite = 5;
constexpr int32_t userInterface = 6;
constexpr int32_t driverCommands = 7;
constexpr int32_t channels = 8;
constexpr int32_t programLaunch = 9;
constexpr int32_t buffer = 10;
constexpr int32_t triggerName = 11;
constexpr int32_t triggerDriver = 12;
constexpr int32_t triggerMessage = 13;
constexpr int32_t triggerParameters = 14;
constexpr int32_t remoteRequest = 15;
constexpr int32_t uplinkPort = 16;
}  // namespace sclCategory
