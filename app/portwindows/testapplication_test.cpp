/*
 * Registers a global GoogleTest environment during static initialization.
 */
#include "platform/qt/testapplication.h"

namespace {
// GoogleTest owns and deletes the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new platform::GuiApplicationEnvironment);
}  // namespace
