// One line of the event log on its way to the log window: its whole text (NUL bytes
// included) and its kind.
#pragma once

#include "foundation/gstr.h"

struct glogLine {
    gstr text;
    int kind = 0;
};
