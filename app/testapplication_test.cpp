// The application object for this test executable's window tests, and its station server on a free port.
#include "net/serverporttestsupport.h"
#include "platform/qt/testapplication.h"

namespace {
const auto* const environment = ::testing::AddGlobalTestEnvironment(new platform::GuiApplicationEnvironment);
}
