#include "screens/gindregister.h"

#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "screens/gindobject.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"

int gparseRegisterName(const gstr& value, gscreen& screen, gregister*& reg) {
    if (reg) return 4;
    gstr name;
    if (name.parseSingleValue(value.c_str()) != 1 || name.length() == 0) return 3;
    reg = gfindScreenRegister(screen, name);
    return reg ? 0 : 3;
}

gregister* gfindScreenRegister(gscreen& screen, const gstr& name) {
    if (gscreenConnection* station = screen.connection()) {
        int32_t undefined = 0;  // a remote station's placeholders are its own business
        return static_cast<gregister*>(station->registers().crossReference(name, undefined));
    }
    return static_cast<gregister*>(localRegisterTable().crossReference(name, gundefinedObjects));
}

uint32_t gcontextCommandsOf(gregister& reg) {
    uint32_t bits = 0;
    if (reg.maskAllowed == 1) bits |= gcontextCommand::mask;
    gregisterSupplement* supplement = reg.getSupplement();
    if (auto* analog = dynamic_cast<ganalogSupplement*>(supplement)) {
        if (analog->calibrateAllowed == 1) bits |= gcontextCommand::calibrate;
        if (analog->limitsAllowed == 1) bits |= gcontextCommand::setLimits;
    }
    if (auto* bistate = dynamic_cast<gbistateSupplement*>(supplement)) {
        if (bistate->setDelayAllowed == 1) bits |= gcontextCommand::setDelay;
    }
    if (reg.persistent == 1) bits |= gcontextCommand::setTitle;
    return bits;
}
