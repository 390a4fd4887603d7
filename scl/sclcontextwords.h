// The functions that tell a program why and for whom it runs: the bytes and the names its
// task was started with, the calling request's parameters, the station's parameters, the
// signed-on user and his privileges, whether the station's server runs, and the program's
// own name. What belongs to the task
// is asked of the task; the dictionary's categories keep each function to the tasks that
// can answer it.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclContextWords {

sclEvaluator bufferByte,
    bufferText,
    triggerName,
    triggerDriverName,
    triggerMessageName,
    requestParameter,
    parameterNumber,
    parameterText,
    parameterOn,
    programName,
    userName,
    userLevel,
    userPrivilege,
    networkUp;

}  // namespace sclContextWords
