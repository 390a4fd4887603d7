// The words through which programs read and change the station's registers. The
// functions read a register's state in the program's thread; the statements that change
// values, masks, limits, the hidden flag or the indicator range hand the change to the
// work queue's executor and wait until it has been made, while the name and log-text
// statements use the register's own locked operations.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclRegisterWords {

sclEvaluator analogValue,
    analogSide,
    analogHighest,
    analogLowest,
    analogHighLimit,
    analogLowLimit,
    bistateDelay,
    bistateOn,
    digitalValue,
    digitalName,
    onLogText,
    offLogText,
    inError,
    isHidden,
    isMasked,
    shownName,
    isPresent,
    stringValue;

sclStatement clearHighLimit,
    clearLowLimit,
    setHighLimit,
    setLowLimit,
    setAnalogValue,
    setAnalogValueWithSide,
    setAnalogValues,
    setAnalogValuesWithSides,
    setBistateDelay,
    setBistateState,
    setDigitalValue,
    setStringValue,
    mask,
    unmask,
    maskInternally,
    unmaskInternally,
    hide,
    unhide,
    setIndicatorRange,
    revertIndicatorRange,
    setShownName,
    revertShownName,
    setOnLogText,
    revertOnLogText,
    setOffLogText,
    revertOffLogText;

}  // namespace sclRegisterWords
