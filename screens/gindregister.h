// What the indicators that show a register share: reading REGISTER, finding the register
// in the station the screen belongs to, and the register commands an indicator offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/gstr.h"

class gregister;
class gscreen;
class gstream;

// REGISTER: one name, not empty, nothing after it. 0 with reg set (a placeholder when the
// station has not defined it yet), 3, or 4 when reg is set already.
int gparseRegisterName(const gstr& value, gscreen& screen, gregister*& reg);
// The register of that name in the screen's station, made a placeholder when missing.
gregister* gfindScreenRegister(gscreen& screen, const gstr& name);
// The context-menu commands (gcontextCommand bits) that apply to the register.
uint32_t gcontextCommandsOf(gregister& reg);
// The register an indicator offers in its context menu, with its commands in bits; null
// (and no bits) without a register or while it is HIDDEN.
gregister* gcontextRegister(gregister* reg, uint32_t& bits);

class ganalogSupplement;

// Which element of an analog register an indicator shows.
namespace gelementChoice {
constexpr int32_t last = 1;
constexpr int32_t minimum = 2;
constexpr int32_t maximum = 3;
// 1 when the code is one of the three (a peer's byte, a word's code).
inline bool isValid(int32_t code) { return code >= last && code <= maximum; }
}  // namespace gelementChoice

// The index of the element the choice picks among values[first .. size): the last one, or
// the earliest smallest or largest; first when there are none.
size_t gchosenElement(const std::vector<double>& values, int32_t choice, size_t first = 0);
// VALUE, MINIMUM or MAXIMUM at the front of text: 0 bad, 1 the value ended, 2 a comma
// follows (end then points after it).
int gparseElementChoice(const char* text, const char** end, int32_t& choice);
// "name, ..." naming an analog register of the screen's station: 0 with reg and analog set
// and rest after the comma, or 3 (no name, no comma after it, another class). A name not
// yet defined becomes an analog register.
int gparseAnalogRegisterPrefix(const gstr& value, gscreen& screen, gregister*& reg, ganalogSupplement*& analog,
                               const char*& rest);
// The analog supplement of a register the peer names; null name, an unknown name or
// another class is the stream's protocol error.
ganalogSupplement& greceiveAnalogRegister(gstream& stream, gscreen& screen, gregister*& reg);
