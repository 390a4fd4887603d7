#include "station/gparametertable.h"

#include "station/gobjectkind.h"
#include "station/gstationobject.h"

int gparameterTable::parseDefinition(const gstr& value, int32_t scope, int internal) {
    gstr name;
    const char* rest = nullptr;
    if (name.readToken(value.c_str(), &rest, 0) != 2 || name.length() == 0) return gstationObject::badValue;

    // As for an object header: a name referred to earlier is defined by this line.
    --gundefinedObjects;
    auto* entry = static_cast<gvalueType*>(crossReference(name, gundefinedObjects));
    if (entry->defined) {
        ++gundefinedObjects;  // nothing was defined: the count stays exact
        return gstationObject::givenTwice;
    }

    // A declaration whose type was refused stays in the table undefined; it must not be
    // linked in a second time, or the order would run in a circle.
    bool linked = entry == tail || entry->nextDeclared != nullptr;
    if (!linked) {
        if (tail) {
            tail->nextDeclared = entry;
        } else {
            head = entry;
        }
        tail = entry;
    }
    entry->scope = scope;

    const char* end = nullptr;
    return entry->parse(rest, &end, internal) == 1 ? gstationObject::accepted : gstationObject::badValue;
}

gvalueType* gparameterTable::crossReferenceAs(const gstr& name, int32_t scope) {
    auto* entry = static_cast<gvalueType*>(crossReference(name, gundefinedObjects));
    entry->scope = scope;
    return entry;
}

gvalueType* gparameterTable::firstVisible() const {
    gvalueType* entry = head;
    while (entry && entry->internalState == 1) entry = entry->nextDeclared;
    return entry;
}
