// The widget application object for this test executable's window tests.
#include "app/controls/testwidgetapplication.h"

namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new platform::WidgetApplicationEnvironment);
}
