// The operator settings that a register keeps between runs: one registry key per register
// of each station file ("Register Data\<station file name>\<register name>" under the
// program's key), one value per setting. Reads never fail (anything unusable reads as
// absent); writes and deletes are silent. A value equal to the station file's setting is
// deleted rather than written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/gstr.h"

// The station file whose registers' data is read and written: only its last path
// component counts, so the same file name in another folder shares the data.
void setRegisterDataStationFile(const char* path);
gstr registerDataStationName();

// The full sub-key text of a register's data.
gstr registerDataKey(const char* registerName);
// Whether the register's key exists at all: without it every read is absent, so a
// register's end can skip its reads (one query in place of several per register).
int registerDataKeyExists(const char* registerName);

// Generic access. A query gives 1 and replaces out when the value exists with the type
// asked for (binary with raw 1, text with raw 0) and a size above 0.
int queryRegisterDataString(gstr& out, const char* registerName, const char* valueName, int raw);
void storeRegisterDataString(const gstr& value, const char* registerName, const char* valueName, int raw);
int queryRegisterDataDword(int32_t& out, const char* registerName, const char* valueName);
void storeRegisterDataDword(int32_t value, const char* registerName, const char* valueName);
int32_t readRegisterDataDword(const char* registerName, const char* valueName, int32_t defaultValue);
// Deletes the value when it equals the default, else writes it; the key is made either way.
void writeRegisterDataDword(int32_t value, int32_t defaultValue, const char* registerName, const char* valueName);
// Deletes the value; never creates the key.
void deleteRegisterDataValue(const char* registerName, const char* valueName);
// Analog value lists "(=1.5)(<0)(>12)": exactly count items of the arrays' size.
int queryRegisterDataValueList(std::vector<double>& values, std::vector<int8_t>& marks, const char* registerName,
                               const char* valueName);
void storeRegisterDataValueList(const std::vector<double>& values, const std::vector<int8_t>& marks,
                                const char* registerName, const char* valueName);

// Named values.
int readRegisterTitle(gstr& out, const char* registerName);
void writeRegisterTitle(const gstr& title, const char* registerName);
void deleteRegisterTitle(const char* registerName);
int readOnLogString(gstr& out, const char* registerName);
void writeOnLogString(const gstr& text, const char* registerName);
void deleteOnLogString(const char* registerName);
int readOffLogString(gstr& out, const char* registerName);
void writeOffLogString(const gstr& text, const char* registerName);
void deleteOffLogString(const char* registerName);
int32_t readRegisterMasked(const char* registerName, int32_t defaultValue);
void writeRegisterMasked(int32_t masked, int32_t defaultValue, const char* registerName);
// high non-zero selects "HighLimit", else "LowLimit"; "<none>" is the side's no-limit value.
int readRegisterLimit(int high, double& out, const char* registerName);
void writeRegisterLimit(int high, double value, const char* registerName);
void deleteRegisterLimit(int high, const char* registerName);
// -1 when absent.
int readRegisterDecimals(int32_t& out, const char* registerName);
void writeRegisterDecimals(int32_t decimals, const char* registerName);
void deleteRegisterDecimals(const char* registerName);
int readRegisterUnits(gstr& out, const char* registerName);
void writeRegisterUnits(const gstr& units, const char* registerName);
void deleteRegisterUnits(const char* registerName);
int readResponseTime(int32_t& out, const char* registerName);
void writeResponseTime(int32_t milliseconds, const char* registerName);
void deleteResponseTime(const char* registerName);
int32_t readInverted(const char* registerName);
void writeInverted(int32_t inverted, const char* registerName);

// The store's writes of an operator's edit of a register. They are queued while the
// register's lock is held, which keeps them in the order of the edits, and made once it is
// released, so that the store's sync to disk never holds the register (the executor takes
// that lock for every value it applies).
void gqueueRegisterWrite(std::function<void()> write);
// Queues the write of an edited text under a register's name: the text as it is now, or
// the removal of the value when the text is absent.
void gqueueRegisterText(const gstr& text, const std::string& registerName,
                        void (*write)(const gstr& text, const char* registerName),
                        void (*remove)(const char* registerName));
// Makes every queued write, in order; returns once they are made, those that another
// thread had begun included.
void gflushRegisterWrites();

// Numbers in the register data's texts: the shortest text that reads back as exactly the
// same double, independent of the locale ("12.5", "1e+300", "-0", "inf").
void gappendRegistryNumber(std::string& out, double value);
// Reads such a number (also any text a C-locale strtod reads in decimal form) at text,
// stopping at stop; the position after it, or null when no number starts there.
const char* greadRegistryNumber(const char* text, const char* stop, double& value);

// Analog value lists: one "(" mark number ")" item per element, the mark '<', '=' or '>'
// for -1, 0 and 1. The reader fills exactly as many items as the arrays hold: 1, or 0 for
// a text of another form or count.
std::string gformatValueList(const std::vector<double>& values, const std::vector<int8_t>& marks);
int gparseValueList(const char* text, std::vector<double>& values, std::vector<int8_t>& marks);
