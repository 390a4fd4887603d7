// The functions that tell a program why and for whom it runs: the bytes and the names its
// task was started with, the calling request's parameters, the station's parameters, the
// signed-on user and his privileges, and the program's own name. What belongs to the task
// is asked of the task; the dictionary's categories keep each function to the tasks that
// can answer it.
#pragma once

#include "scl/sclkeyworddictionary.h"

namespace sclContextWords {

void bufferByte(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void bufferText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void triggerName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void triggerDriverName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void triggerMessageName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void requestParameter(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void parameterNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void parameterText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void parameterOn(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void programName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void userName(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void userLevel(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);
void userPrivilege(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position);

}  // namespace sclContextWords
