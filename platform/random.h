// Numbers from the operating system's random source, for salts, user ids and other
// security values.
#pragma once

#include <cstdint>

namespace platform {

uint32_t random32();

}  // namespace platform
