/*
 * Turns register names from configuration or from a peer into registers, picks the element of an
 * analog register to show, and gathers the commands a register offers. Each name goes through
 * gfindScreenRegister, which searches the connection's registers if the screen has a connection
 * and the local table if not. A reader that fails leaves the caller's reg as it was; bad
 * configuration answers a result code, while bad stream data throws.
 */
#include "screens/gindregister.h"

#include <mutex>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

int gparseRegisterName(const gstr& value, gscreen& screen, gregister*& reg) {
    if (reg) return 4;
    gstr name;
    // The name has to end the value, so "A, B" is refused here.
    if (name.parseSingleValue(value.c_str()) != 1 || name.length() == 0) return 3;
    reg = gfindScreenRegister(screen, name);
    return reg ? 0 : 3;
}

gregister* gfindScreenRegister(gscreen& screen, const gstr& name) {
    if (gscreenConnection* station = screen.connection()) {
        // Counted with the transfer's other names: the register item that defines it later
        // settles the count, and a name never defined fails the transfer.
        std::lock_guard<std::recursive_mutex> hold(station->connectionMutex());
        // The mutex covers lookup and count together; being recursive, it may already be held by
        // the calling thread.
        return static_cast<gregister*>(station->registers().crossReference(name, station->undefinedNames()));
    }
    return static_cast<gregister*>(localRegisterTable().crossReference(name, gundefinedObjects));
}

uint32_t gcontextCommandsOf(gregister& reg) {
    uint32_t bits = 0;
    if (reg.allowsUserMask()) bits |= gcontextCommand::mask;
    // A null supplement passes through both casts as null, leaving only the bits that do not
    // depend on the register's class.
    gregisterSupplement* supplement = reg.getSupplement();
    if (auto* analog = dynamic_cast<ganalogSupplement*>(supplement)) {
        if (analog->calibrateAllowed == 1) bits |= gcontextCommand::calibrate;
        if (analog->limitsAllowed == 1) bits |= gcontextCommand::setLimits;
    }
    if (auto* bistate = dynamic_cast<gbistateSupplement*>(supplement)) {
        if (bistate->setDelayAllowed == 1) bits |= gcontextCommand::setDelay;
    }
    if (reg.isPersistent()) bits |= gcontextCommand::setTitle;
    return bits;
}

// With {5, 2, 9, 2} the minimum is index 1, as the strict comparison keeps the earlier of equals,
// the maximum is 2 and the last is 3. With nothing from first on, the answer is no valid index, so
// the caller has to compare it with the size.
size_t gchosenElement(const std::vector<double>& values, int32_t choice, size_t first) {
    if (values.size() <= first) return first;
    if (choice == gelementChoice::last) return values.size() - 1;
    size_t chosen = first;
    for (size_t k = first + 1; k < values.size(); ++k) {
        if (choice == gelementChoice::minimum ? values[k] < values[chosen] : values[k] > values[chosen]) chosen = k;
    }
    return chosen;
}

int gparseElementChoice(const char* text, const char** end, int32_t& choice) {
    int word = -1;
    const int result = gparseKeywordIdPrefix(text, end, word);
    if (result == 0) return 0;
    switch (word) {
    case keywordValue: choice = gelementChoice::last; return result;
    case keywordMinimum: choice = gelementChoice::minimum; return result;
    case keywordMaximum: choice = gelementChoice::maximum; return result;
    default: return 0;
    }
}

int gparseAnalogRegisterPrefix(const gstr& value, gscreen& screen, gregister*& reg, ganalogSupplement*& analog,
                               const char*& rest) {
    gstr name;
    // 2 means that a comma follows; a bare name is refused, as the caller still has to read what
    // comes after it.
    if (name.readToken(value.c_str(), &rest, 0) != 2 || name.length() == 0) return gstationObject::badValue;
    gregister* found = gfindScreenRegister(screen, name);
    auto* supplement = found ? static_cast<ganalogSupplement*>(found->getAnalogSupplement()) : nullptr;
    if (!supplement) return gstationObject::badValue;
    reg = found;
    analog = supplement;
    return gstationObject::accepted;
}

ganalogSupplement& greceiveAnalogRegister(gstream& stream, gscreen& screen, gregister*& reg) {
    gstr name;
    name.readFrom(stream);
    if (name.isNull() || name.length() == 0) throw fsocketError(fsocketError::protocolError);
    gregister* found = gfindScreenRegister(screen, name);
    auto* analog = found ? static_cast<ganalogSupplement*>(found->getAnalogSupplement()) : nullptr;
    if (!analog) throw fsocketError(fsocketError::protocolError);
    reg = found;
    return *analog;
}

gregister* gcontextRegister(gregister* reg, uint32_t& bits) {
    // Cleared first, so a hidden or absent register leaves no bits from an earlier call.
    bits = 0;
    if (!reg || reg->isHidden()) return nullptr;
    bits = gcontextCommandsOf(*reg);
    return reg;
}
