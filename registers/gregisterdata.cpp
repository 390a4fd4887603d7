/*
 * Maps a register name and a value name to one registry value under the current station file's
 * key, and converts texts, numbers and value lists to and from the stored bytes. Each access
 * builds its key path anew through keyPath, so a change of station file counts from the next call.
 * Reads check type and size before they use the bytes, and give 0 or a default when these do not
 * fit. Edits take a second route: functions are queued under a register's lock and run in order by
 * gflushRegisterWrites after it is free. The key list cache and the write queue are shared by all
 * threads, each under its own mutexes.
 */
#include "registers/gregisterdata.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "foundation/gregistrykey.h"
#include "foundation/gstr.h"
#include "platform/registry.h"
#include "station/gstationloader.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

// For station file "site.stn" and register "P1" the path ends in "\Register Data\site.stn\P1". A
// null name counts as empty and leaves the path ending in a backslash; a backslash inside a name
// leads to a nested key.
std::string keyPath(const char* registerName) {
    std::string path(gregistryKey::programKey);
    path += "\\Register Data\\";
    path += gcurrentStationFileName().view();
    path += '\\';
    path += registerName ? registerName : "";
    return path;
}

constexpr RegistryRoot root = RegistryRoot::localMachine;

// Numbers in registry texts are written so that they read back exactly, and always with
// the C locale's decimal point, whatever the user's locale.
bool parseWholeDouble(const char* text, double& out) {
    const char* stop = text + std::strlen(text);
    const char* end = greadRegistryNumber(text, stop, out);
    // The number has to reach the terminating NUL: "12.5" passes, while "12.5 " stops at the space
    // and is refused. out may have been set even then, so it counts only when the result is true.
    return end != nullptr && end == stop;
}

void formatG(std::string& out, double value) { gappendRegistryNumber(out, value); }

}  // namespace

void setRegisterDataStationFile(const char* path) { gsetCurrentStationPath(path); }

gstr registerDataStationName() { return gcurrentStationFileName(); }

gstr registerDataKey(const char* registerName) { return gstr(std::string_view(keyPath(registerName))); }

namespace {

// The registers of the current station that have a key of their own. A station load asks
// once per register; one listing of the station's key answers them all, and it is made
// again whenever a key has been created or deleted since, or another station is current.
struct keyListCache {
    // Held for the whole of a question, the listing included, so that two threads never fill the
    // list at once.
    std::mutex mutex;
    bool valid = false;
    // The store's key generation for which names was listed; a different number now means the list
    // may be out of date.
    uint64_t generation = 0;
    std::string station;
    std::unordered_set<std::string> names;  // letter case folded, as the registry compares
};

// Folds byte by byte. Names from the listing and names asked for must both pass through here, or
// "Pump1" and "PUMP1" would count as two keys. The cast to unsigned char keeps bytes above 127
// from reaching gtoUpper as negative numbers.
std::string foldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(gtoUpper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

int registerDataKeyExists(const char* registerName) {
    std::string_view name(registerName ? registerName : "");
    // A name that the registry would split or trim is asked for directly.
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return RegistryStore::instance().keyExists(root, keyPath(registerName)) ? 1 : 0;

    static keyListCache cache;
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Taken before the listing, so that a key made or deleted while the list is read shows up as a
    // difference afterwards.
    const uint64_t generation = RegistryStore::keyGeneration();
    std::string station(gcurrentStationFileName().view());
    // The station is compared as well as the generation, because the list holds the names under
    // one station's key only.
    if (!cache.valid || cache.generation != generation || cache.station != station) {
        std::string stationKey(gregistryKey::programKey);
        stationKey += "\\Register Data\\";
        stationKey += station;
        cache.names.clear();
        for (const std::string& key : RegistryStore::instance().subKeys(root, stationKey))
            cache.names.insert(foldCase(key));
        cache.valid = true;
        cache.generation = RegistryStore::keyGeneration();
        cache.station = station;
        // A key made while the list was read would have moved the number on: then the
        // list is simply made again at the next question.
        if (cache.generation != generation) cache.valid = false;
    }
    // This question is answered from the fresh list even when that list was just marked as not
    // valid for the next one.
    return cache.names.count(foldCase(name)) != 0 ? 1 : 0;
}

// out is replaced only at the very end, so a caller's text survives every answer of 0. Text and
// binary are not converted into each other: a value of the other type reads as absent.
int queryRegisterDataString(gstr& out, const char* registerName, const char* valueName, int raw) {
    auto v = RegistryStore::instance().getValue(root, keyPath(registerName), valueName);
    if (!v || v->data.empty()) return 0;
    if (v->type != (raw ? RegistryType::binary : RegistryType::string)) return 0;
    size_t n = v->data.size();
    if (!raw) --n;  // the stored terminating NUL
    // The length is narrowed to int32_t below, so a larger size has to be refused first.
    if (n > static_cast<size_t>(INT32_MAX)) return 0;
    gstr text(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(n));
    // A stored empty text (one NUL, so n is 0) must come back as empty and not as null, since null
    // stands for an absent text in the register's fields.
    if (text.isNull()) text.assign("", 0);
    out.take(text);
    return 1;
}

// Binary data is stored at its exact length, text with one byte more: "ab" takes 3 bytes. The
// text's data() must therefore be followed by a NUL, which the query drops again.
void storeRegisterDataString(const gstr& value, const char* registerName, const char* valueName, int raw) {
    if (raw) {
        RegistryStore::instance().setValue(root, keyPath(registerName), valueName, RegistryType::binary, value.data(),
                                           static_cast<size_t>(value.length()));
    } else {
        RegistryStore::instance().setValue(root, keyPath(registerName), valueName, RegistryType::string, value.data(),
                                           static_cast<size_t>(value.length()) + 1);
    }
}

int queryRegisterDataDword(int32_t& out, const char* registerName, const char* valueName) {
    auto v = RegistryStore::instance().getValue(root, keyPath(registerName), valueName);
    if (!v || v->type != RegistryType::dword || v->data.size() != 4) return 0;
    uint32_t stored = 0;
    // Copied rather than cast, as the byte buffer promises no alignment for a uint32_t. The bit
    // pattern is kept, so -1 stored as 0xFFFFFFFF reads back as -1.
    std::memcpy(&stored, v->data.data(), 4);
    out = static_cast<int32_t>(stored);
    return 1;
}

void storeRegisterDataDword(int32_t value, const char* registerName, const char* valueName) {
    uint32_t v = static_cast<uint32_t>(value);
    RegistryStore::instance().setValue(root, keyPath(registerName), valueName, RegistryType::dword, &v, sizeof v);
}

int32_t readRegisterDataDword(const char* registerName, const char* valueName, int32_t defaultValue) {
    int32_t value = 0;
    return queryRegisterDataDword(value, registerName, valueName) ? value : defaultValue;
}

void writeRegisterDataDword(int32_t value, int32_t defaultValue, const char* registerName, const char* valueName) {
    if (value == defaultValue) {
        std::string path = keyPath(registerName);
        // deleteValue makes no key, so the key is made here. From then on registerDataKeyExists
        // answers 1 even though the value itself is absent.
        RegistryStore::instance().createKey(root, path);
        RegistryStore::instance().deleteValue(root, path, valueName);
    } else {
        storeRegisterDataDword(value, registerName, valueName);
    }
}

void deleteRegisterDataValue(const char* registerName, const char* valueName) {
    RegistryStore::instance().deleteValue(root, keyPath(registerName), valueName);
}

// Walks the text once. For "(=1.5)(<0)(>12)" and arrays of three it gives values 1.5, 0, 12 and
// marks 0, -1, 1. Items are stored as they are read, so after a 0 the arrays may be partly
// overwritten. A text that ends early is refused at its NUL, and p never goes on beyond it. With
// empty arrays only an empty text fits.
int gparseValueList(const char* text, std::vector<double>& values, std::vector<int8_t>& marks) {
    const char* p = text;
    size_t count = values.size() < marks.size() ? values.size() : marks.size();
    for (size_t i = 0; i < count; ++i) {
        if (*p++ != '(') return 0;
        switch (*p++) {
        case '<': marks[i] = -1; break;
        case '=': marks[i] = 0; break;
        case '>': marks[i] = 1; break;
        default: return 0;
        }
        double x = 0;
        // Spaces before the number are skipped by the reader, but the ')' must follow its last
        // character directly.
        const char* end = greadRegistryNumber(p, p + std::strlen(p), x);
        if (end == nullptr) return 0;
        values[i] = x;
        p = end;
        if (*p++ != ')') return 0;
    }
    // Text left over after the last expected item means more items than the arrays hold, which is
    // refused like too few.
    return *p == 0 ? 1 : 0;
}

std::string gformatValueList(const std::vector<double>& values, const std::vector<int8_t>& marks) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // A value without a mark of its own is written with '='; marks beyond the last value are
        // ignored.
        int mark = i < marks.size() ? marks[i] : 0;
        text += '(';
        text += mark < 0 ? '<' : mark > 0 ? '>' : '=';
        formatG(text, values[i]);
        text += ')';
    }
    return text;
}

int queryRegisterDataValueList(std::vector<double>& values, std::vector<int8_t>& marks, const char* registerName,
                               const char* valueName) {
    auto v = RegistryStore::instance().getValue(root, keyPath(registerName), valueName);
    // The shortest item, such as "(=1)", takes 4 characters and a NUL, so 5 bytes are the least a
    // list can have. An empty list, stored as the NUL alone, therefore reads as absent.
    if (!v || v->type != RegistryType::string || v->data.size() <= 4) return 0;
    std::string text(v->data.begin(), v->data.end());
    if (!text.empty() && text.back() == 0) text.pop_back();
    // The parser stops at the first NUL, so without this test a good list followed by a NUL and
    // other bytes would be accepted.
    if (text.find('\0') != std::string::npos) return 0;
    return gparseValueList(text.c_str(), values, marks);
}

void storeRegisterDataValueList(const std::vector<double>& values, const std::vector<int8_t>& marks,
                                const char* registerName, const char* valueName) {
    const std::string text = gformatValueList(values, marks);
    RegistryStore::instance().setValue(root, keyPath(registerName), valueName, RegistryType::string, text.c_str(),
                                       text.size() + 1);
}

int readRegisterTitle(gstr& out, const char* registerName) { return queryRegisterDataString(out, registerName, "Name", 0); }
void writeRegisterTitle(const gstr& title, const char* registerName) {
    storeRegisterDataString(title, registerName, "Name", 0);
}
void deleteRegisterTitle(const char* registerName) { deleteRegisterDataValue(registerName, "Name"); }

int readOnLogString(gstr& out, const char* registerName) {
    return queryRegisterDataString(out, registerName, "OnLogString", 0);
}
void writeOnLogString(const gstr& text, const char* registerName) {
    storeRegisterDataString(text, registerName, "OnLogString", 0);
}
void deleteOnLogString(const char* registerName) { deleteRegisterDataValue(registerName, "OnLogString"); }

int readOffLogString(gstr& out, const char* registerName) {
    return queryRegisterDataString(out, registerName, "OffLogString", 0);
}
void writeOffLogString(const gstr& text, const char* registerName) {
    storeRegisterDataString(text, registerName, "OffLogString", 0);
}
void deleteOffLogString(const char* registerName) { deleteRegisterDataValue(registerName, "OffLogString"); }

int32_t readRegisterMasked(const char* registerName, int32_t defaultValue) {
    return readRegisterDataDword(registerName, "Masked", defaultValue);
}
void writeRegisterMasked(int32_t masked, int32_t defaultValue, const char* registerName) {
    writeRegisterDataDword(masked, defaultValue, registerName, "Masked");
}

int readRegisterLimit(int high, double& out, const char* registerName) {
    auto v = RegistryStore::instance().getValue(root, keyPath(registerName), high ? "HighLimit" : "LowLimit");
    if (!v || v->type != RegistryType::string || v->data.empty()) return 0;
    std::string text(v->data.begin(), v->data.end());
    if (!text.empty() && text.back() == 0) text.pop_back();
    // An inner NUL would hide the rest of the text from the comparison and the parser, so such a
    // value counts as absent.
    if (text.size() > 49 || text.find('\0') != std::string::npos) return 0;
    if (text == "<none>") {
        out = high ? DBL_MAX : -DBL_MAX;
        return 1;
    }
    return parseWholeDouble(text.c_str(), out) ? 1 : 0;
}

void writeRegisterLimit(int high, double value, const char* registerName) {
    std::string text;
    // An exact comparison with this side's own extreme. 1e308 is still below DBL_MAX and is
    // written as a number, and so is -DBL_MAX as a high limit.
    if (value == (high ? DBL_MAX : -DBL_MAX)) {
        text = "<none>";
    } else {
        formatG(text, value);
    }
    RegistryStore::instance().setValue(root, keyPath(registerName), high ? "HighLimit" : "LowLimit",
                                       RegistryType::string, text.c_str(), text.size() + 1);
}

void deleteRegisterLimit(int high, const char* registerName) {
    deleteRegisterDataValue(registerName, high ? "HighLimit" : "LowLimit");
}

int readRegisterDecimals(int32_t& out, const char* registerName) {
    if (queryRegisterDataDword(out, registerName, "Decimals")) return 1;
    // Unlike the plain dword query, which leaves out alone, a failed read here overwrites it with
    // -1.
    out = -1;
    return 0;
}
void writeRegisterDecimals(int32_t decimals, const char* registerName) {
    storeRegisterDataDword(decimals, registerName, "Decimals");
}
void deleteRegisterDecimals(const char* registerName) { deleteRegisterDataValue(registerName, "Decimals"); }

int readRegisterUnits(gstr& out, const char* registerName) { return queryRegisterDataString(out, registerName, "Units", 0); }
void writeRegisterUnits(const gstr& units, const char* registerName) {
    storeRegisterDataString(units, registerName, "Units", 0);
}
void deleteRegisterUnits(const char* registerName) { deleteRegisterDataValue(registerName, "Units"); }

int readResponseTime(int32_t& out, const char* registerName) {
    return queryRegisterDataDword(out, registerName, "ResponseTime");
}
void writeResponseTime(int32_t milliseconds, const char* registerName) {
    storeRegisterDataDword(milliseconds, registerName, "ResponseTime");
}
void deleteResponseTime(const char* registerName) { deleteRegisterDataValue(registerName, "ResponseTime"); }

int32_t readInverted(const char* registerName) { return readRegisterDataDword(registerName, "Inverted", 0); }
void writeInverted(int32_t inverted, const char* registerName) {
    writeRegisterDataDword(inverted, 0, registerName, "Inverted");
}

namespace {

// Two mutexes, so that a thread can add a write while another is busy with a slow one. The writer
// takes writerMutex first and queueMutex inside it, and holds queueMutex only to take an entry
// out.
struct registerWriteQueue {
    std::mutex queueMutex;                    // guards writes
    std::deque<std::function<void()>> writes;
    std::mutex writerMutex;                   // held by the one thread that makes the writes
};

registerWriteQueue& editWrites() {
    // Made at the first call, which the language makes safe between threads; all registers share
    // this one queue.
    static registerWriteQueue queue;
    return queue;
}

}  // namespace

void gqueueRegisterWrite(std::function<void()> write) {
    registerWriteQueue& queue = editWrites();
    std::lock_guard<std::mutex> hold(queue.queueMutex);
    queue.writes.push_back(std::move(write));
}

void gqueueRegisterText(const gstr& text, const std::string& registerName,
                        void (*write)(const gstr& text, const char* registerName),
                        void (*remove)(const char* registerName)) {
    if (text.isNull()) {
        // A null text removes the value, whereas an empty but present text goes the other way and
        // is stored as empty.
        gqueueRegisterWrite([registerName, remove] { remove(registerName.c_str()); });
    } else {
        // Name and text are copied into the function, because the register may change its field as
        // soon as its lock is free. The station is not copied: the store functions build their
        // path when they run, so the queue has to be flushed before the current station file
        // changes.
        gqueueRegisterWrite([registerName, copy = std::string(text.view()), write] {
            write(gstr(std::string_view(copy)), registerName.c_str());
        });
    }
}

void gflushRegisterWrites() {
    registerWriteQueue& queue = editWrites();
    // Held until the queue is empty, so writes of two threads never overlap or change order. A
    // second caller waits here, then makes whatever is left. A queued function must not call this
    // one, as the mutex is not recursive.
    std::lock_guard<std::mutex> writing(queue.writerMutex);
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> hold(queue.queueMutex);
            if (queue.writes.empty()) return;
            next = std::move(queue.writes.front());
            queue.writes.pop_front();
        }
        // Runs without queueMutex, so other threads, and the write itself, can queue more; the
        // loop picks those up before it returns.
        next();
    }
}

void gappendRegistryNumber(std::string& out, double value) {
    // The shortest form of a double fits well within 64 characters; should the conversion fail, 17
    // significant digits are also enough to read back the same value.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) {
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        out += buffer;
        return;
    }
    out.append(buffer, end);
}

// std::from_chars takes neither leading spaces nor a plus sign, so both are passed over here
// first. Reading may end before stop: "12.5)" gives 12.5 and the position of the ')'. Callers that
// need the whole text compare the result with their end.
const char* greadRegistryNumber(const char* text, const char* stop, double& value) {
    const char* p = text;
    while (p < stop && gisSpace(static_cast<unsigned char>(*p))) ++p;
    bool plus = p < stop && *p == '+';
    if (plus) ++p;
    // Without this test "+-5" would read as -5, since from_chars sees only what follows the plus.
    if (plus && p < stop && *p == '-') return nullptr;
    auto [end, ec] = std::from_chars(p, stop, value);
    if (end == p) return nullptr;
    // A number too large or too small for a double reads as infinity or zero, as strtod has it.
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves value alone when the number is out of range, so the result is made
        // from the exponent's sign: "1e400" becomes infinity, "1e-400" zero.
        const char* e = p;
        while (e < end && *e != 'e' && *e != 'E') ++e;
        double magnitude = (e + 1 < end && e[1] == '-') ? 0.0 : HUGE_VAL;
        // p stands at the number's own sign, so "-1e400" gives minus infinity and "-1e-400" minus
        // zero.
        value = *p == '-' ? -magnitude : magnitude;
    } else if (ec != std::errc()) {
        return nullptr;
    }
    return end;
}
