// The statements and functions of numbered channels (files and TCP connections) and of the
// event log: OPEN and CONNECT bind a number, PRINT# and INPUT# write and read through it,
// SETFPOS, LIMITFLEN, FLEN and FPOS work on a file's size and position, CLOSE ends it; the
// LOG and FILELOG families write a line to the event log in a colour of their own.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclChannelWords {

sclStatement open,
    connect,
    close,
    printTo,
    inputFrom,
    setPosition,
    limitLength;

sclEvaluator fileLength,
    filePosition;

// The LOG family (shown in the log window) and the FILELOG family (only in the file), in
// the letters N, R, G, B, C, M, Y.
sclStatement log, logRed, logGreen, logBlue, logCyan, logMagenta, logYellow;
sclStatement fileLog, fileLogRed, fileLogGreen, fileLogBlue, fileLogCyan, fileLogMagenta, fileLogYellow;

}  // namespace sclChannelWords
