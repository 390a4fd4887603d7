// The application object for this test executable's window tests.
#include "platform/qt/testapplication.h"

namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new platform::GuiApplicationEnvironment);
}
