// The words through which programs reach the station's devices: the objects and parameters
// of second-family devices (read in the program's thread, changed on the work queue's
// executor while the program waits), the live state of ports and devices, the outcome of
// the program's own last transaction, and the switches that enable and disable devices,
// commands and unsolicited messages.
#pragma once

#include "scl/sclkeyworddictionary.h"
#include "station/gregistervalue.h"

// The typed value of a declared parameter (or of a digital object's value) from an
// argument: a boolean for a bistate one (else error 5), an unsigned number rounded as
// floor(x + 0.5) or one of the value names for a digital one (else 29), a number for an
// analog one (else 60), a text for a string one (else 71); errors at the given place.
void sclDriverTypedValue(int32_t kind, const gvalueNameMap& names, const gvalue& argument, const char* at,
                         gregisterValue& value);
// The type mask with which a statement reads such a value.
int32_t sclDriverValueMask(int32_t kind);

namespace sclDriverWords {

// Driver objects, driver parameters and trigger parameters.
sclEvaluator objectInError,
    objectMasked,
    objectValue,
    objectText,
    objectState,
    objectSide,
    objectHighest,
    objectLowest,
    parameterNumber,
    parameterText,
    parameterState,
    triggerNumber,
    triggerText,
    triggerState;

sclStatement maskObject,
    unmaskObject,
    setObjectValue,
    setObjectValueWithSide,
    setObjectValues,
    setObjectValuesWithSides;

// The live state of ports and devices, and the outcome of the program's last transaction.
sclEvaluator deviceEnabled,
    deviceReady,
    messageEnabled,
    portSuspended,
    commandEnabled,
    lastSucceeded,
    lastTimedOut,
    lastFailed,
    lastErrorNumber,
    lastErrorText,
    lastReplyText,
    namedReplyText,
    namedErrorNumber,
    namedErrorText;

// Enabling and disabling devices, commands and unsolicited messages.
sclStatement disableDevice,
    enableDevice,
    disableCommand,
    enableCommand,
    disableMessage,
    enableMessage;

}  // namespace sclDriverWords
