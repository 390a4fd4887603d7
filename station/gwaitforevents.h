// gwaitForEvents: waits for any one or for all of a list of events, such as the closing
// events of every remote station when they are all closed at once.
#pragma once

#include <cstdint>

#include "foundation/garray.h"
#include "foundation/gevent.h"

// With waitAll 0: until any one of the first 64 events is signalled. With waitAll 1: until
// every event of the list has been signalled; a list longer than one wait can take is
// waited for in groups of 64, one group after the other, within the one time-out. 1 when
// the wait was satisfied, 0 when the time-out (milliseconds, 0xFFFFFFFF for ever) passed.
// An empty list answers at once: 1 for any, 0 for all. Null entries are passed over.
int gwaitForEvents(const garray<gevent*>& events, uint32_t timeoutMs, int waitAll);
