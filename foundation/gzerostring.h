// gzeroString: a string of zero bytes as long as a size setting, the starting contents of
// checksum and response buffers of a given size.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

// size zero bytes; a size of 0 or below (a setting not given) gives the empty string.
gstr gzeroString(int32_t size);
