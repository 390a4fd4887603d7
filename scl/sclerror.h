// sclError: the one exception of running SCL programs. It carries the place in the program
// text where the fault lies and the error's number; the message is string 60000 + number.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "resources/stringids.h"

struct sclError {
    const char* position = nullptr;   // a place inside the text of the program being run
    int32_t number = 0;               // an sclErrorNumber (0 to 146)

    sclError(const char* at, int32_t n) noexcept : position(at), number(n) {}

    // The numbers that have a message of their own; any other is an "Unlisted error".
    static constexpr int32_t messageCount = 147;
    static constexpr uint32_t firstMessageId = stringSclErrorArraySubscriptExpected;  // error 0
    static constexpr uint32_t unlistedMessageId = stringSclUnlistedError;

    // The text of an error number as the error report shows it (also for numbers that
    // arrive from another station, which may be anything).
    static gstr message(int32_t number);
    gstr message() const { return message(number); }
};
