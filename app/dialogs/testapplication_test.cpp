/*
 * Registers a widget application environment with GoogleTest during static initialisation.
 */
#include "platform/qt/testwidgetapplication.h"

namespace {
// GoogleTest owns and deletes the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new platform::WidgetApplicationEnvironment);
}  // namespace
