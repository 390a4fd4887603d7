/*
 * Finds the message of an error number, with one shared text for numbers outside the range.
 */
#include "scl/sclerror.h"

gstr sclError::message(int32_t number) {
    gstr text;
    if (number >= 0 && number < messageCount)
        text.loadString(firstMessageId + static_cast<uint32_t>(number));
    else
        text.loadString(unlistedMessageId);
    return text;
}
