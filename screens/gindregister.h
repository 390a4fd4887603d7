// What the indicators that show a register share: reading REGISTER, finding the register
// in the station the screen belongs to, and the register commands an indicator offers.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

class gregister;
class gscreen;

// REGISTER: one name, not empty, nothing after it. 0 with reg set (a placeholder when the
// station has not defined it yet), 3, or 4 when reg is set already.
int gparseRegisterName(const gstr& value, gscreen& screen, gregister*& reg);
// The register of that name in the screen's station, made a placeholder when missing.
gregister* gfindScreenRegister(gscreen& screen, const gstr& name);
// The context-menu commands (gcontextCommand bits) that apply to the register.
uint32_t gcontextCommandsOf(gregister& reg);
