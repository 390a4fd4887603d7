// The words through which programs read and change the station's registers. The
// functions read a register's state in the program's thread; the statements that change
// values, masks, limits, the hidden flag or the indicator range hand the change to the
// work queue's executor and wait until it has been made, while the name and log-text
// statements use the register's own locked operations.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclRegisterWords {

// functions
void analogValue(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void analogSide(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void analogHighest(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void analogLowest(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void analogHighLimit(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void analogLowLimit(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void bistateDelay(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void bistateOn(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void digitalValue(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void digitalName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void onLogText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void offLogText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void inError(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void isHidden(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void isMasked(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void shownName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void isPresent(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void stringValue(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);

// statements
int clearHighLimit(sclTask& task);
int clearLowLimit(sclTask& task);
int setHighLimit(sclTask& task);
int setLowLimit(sclTask& task);
int setAnalogValue(sclTask& task);
int setAnalogValueWithSide(sclTask& task);
int setAnalogValues(sclTask& task);
int setAnalogValuesWithSides(sclTask& task);
int setBistateDelay(sclTask& task);
int setBistateState(sclTask& task);
int setDigitalValue(sclTask& task);
int setStringValue(sclTask& task);
int mask(sclTask& task);
int unmask(sclTask& task);
int maskInternally(sclTask& task);
int unmaskInternally(sclTask& task);
int hide(sclTask& task);
int unhide(sclTask& task);
int setIndicatorRange(sclTask& task);
int revertIndicatorRange(sclTask& task);
int setShownName(sclTask& task);
int revertShownName(sclTask& task);
int setOnLogText(sclTask& task);
int revertOnLogText(sclTask& task);
int setOffLogText(sclTask& task);
int revertOffLogText(sclTask& task);

}  // namespace sclRegisterWords
