// Ids of the station-language words that register blocks use. They are the fixed ids of
// the keyword table; the register tests check each one against the table.
#pragma once

#include "station/gkeyword.h"

// Named ids let register code test a parsed keyword against a word instead of a bare number. The
// values rise with the alphabetical order of the names and leave gaps where other words fall:
// Mask, MaskControl and MaskLogStr are 227 to 229, then NewLogStrings is 256. Being constexpr,
// they can serve as case labels; being inline, they have one definition however many sources
// include them. A number altered here alone still compiles, but stands for another word or none.
inline constexpr int keywordAckControl = 19;
inline constexpr int keywordAckLogStr = 20;
inline constexpr int keywordAlarm = 24;
inline constexpr int keywordAskMask = 33;
inline constexpr int keywordAutoMask = 35;
inline constexpr int keywordDelay = 104;
inline constexpr int keywordFileOnly = 149;
inline constexpr int keywordHidden = 176;
inline constexpr int keywordLatchingAlarm = 202;
inline constexpr int keywordLevel = 207;
inline constexpr int keywordLocal = 217;
inline constexpr int keywordLogMode = 218;
inline constexpr int keywordMask = 227;
inline constexpr int keywordMaskControl = 228;
inline constexpr int keywordMaskLogStr = 229;
inline constexpr int keywordNewLogStrings = 256;
inline constexpr int keywordNone = 259;
inline constexpr int keywordNormal = 260;
inline constexpr int keywordOffControl = 272;
inline constexpr int keywordOffLogStr = 273;
inline constexpr int keywordOnControl = 281;
inline constexpr int keywordOnLogStr = 282;
inline constexpr int keywordSetDelay = 350;
inline constexpr int keywordSetLogStrings = 354;
inline constexpr int keywordSetPolarity = 355;
inline constexpr int keywordSetTitle = 357;
inline constexpr int keywordSource = 396;
inline constexpr int keywordStatus = 400;
inline constexpr int keywordUnmaskControl = 447;
inline constexpr int keywordUnmaskLogStr = 448;
inline constexpr int keywordValueControl = 454;
