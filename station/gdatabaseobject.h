// gdatabaseObject: the base of every named station object (registers, screens, drivers,
// ports, masks, parameters, programs, requests, images). It is an entry of the table of
// its kind, keyed by its case-sensitive name, and a station object whose definition may
// carry a TITLE. It counts as defined once its definition's END has been read.
#pragma once

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gstationobject.h"

class gobjectKind;

class gdatabaseObject : public jhashDatabaseNode, public gstationObject {
public:
    gdatabaseObject() noexcept = default;
    ~gdatabaseObject() override = default;

    // Told the kind an object header gave it. Nothing here; registers choose their class.
    virtual void setKind(gobjectKind* kind);
    // The kind entry of the object's class (null while a class is still open, as for a
    // register only referred to so far).
    virtual gobjectKind* getKind() const = 0;

    // TITLE: one value of the value-list syntax; a second TITLE gives 4, a value that is
    // not exactly one value gives 3. Other ids go to the base.
    int parseKeyword(int id, const gstr& value) override;
    // Marks the object defined, then the base's end.
    void end() override;

    gstr title;  // null while no TITLE was given
};
