/*
 * Binds a register's control program once, by name or as an inline block, and starts it on
 * request. Both binders refuse a second binding, so at most one of the two pointers is set.
 * start() passes both on and leaves the choice to the services.
 */
#include "registers/gregisterprogram.h"

#include "registers/gregisterhooks.h"
#include "station/gdatabaseobject.h"
#include "station/gobjectkind.h"
#include "station/gstationobject.h"

// Defined here because destroying inlineBlock needs the complete gstationObject, which the header
// only forward-declares.
gregisterProgramRef::~gregisterProgramRef() = default;

int gregisterProgramRef::bindByName(const gstr& value) {
    if (isBound()) return gstationObject::givenTwice;
    gstr name;
    const char* after = nullptr;
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return gstationObject::badValue;
    // Programs exist only once the SCL side has made its kind available; until then a
    // program name cannot be bound.
    gobjectKind& kind = gobjectKind::program();
    if (!kind.isAvailable()) return gstationObject::badValue;
    program = kind.table.crossReference(name, gundefinedObjects);
    return gstationObject::accepted;
}

int gregisterProgramRef::openInline(gstationObject& owner) {
    if (isBound()) return gstationObject::givenTwice;
    gregisterProgramServices* services = gregisterPrograms();
    gstationObject* block = services ? services->createInlineProgram() : nullptr;
    if (!block) return gstationObject::badValue;
    inlineBlock.reset(block);
    // The owner gets a plain pointer for the nested parse; inlineBlock keeps ownership.
    owner.child = block;
    return gstationObject::accepted;
}

void gregisterProgramRef::start(gregister& reg) const {
    if (!isBound()) return;
    gregisterProgramServices* services = gregisterPrograms();
    if (!services || !services->canStart()) return;
    services->startEventTask(reg, program, inlineBlock.get());
}
