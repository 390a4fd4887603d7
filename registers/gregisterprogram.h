// gregisterProgramRef: one of a register's control programs (ON_CONTROL, OFF_CONTROL and
// the like). It names a station PROGRAM, or holds an inline program block written in the
// register's own block; it is empty when never given. Starting it goes through the
// program services that the SCL side installs.
#pragma once

#include <memory>

#include "foundation/gstr.h"

class gdatabaseObject;
class gregister;
class gstationObject;

class gregisterProgramRef {
public:
    gregisterProgramRef() noexcept = default;
    ~gregisterProgramRef();
    gregisterProgramRef(const gregisterProgramRef&) = delete;
    gregisterProgramRef& operator=(const gregisterProgramRef&) = delete;

    bool isBound() const noexcept { return program != nullptr || inlineBlock != nullptr; }

    // Binds the station PROGRAM named by the value (a placeholder when not defined yet).
    // Parse results: 0; 3 no name, or programs are not available; 4 already bound.
    int bindByName(const gstr& value);
    // Opens an inline program block as the owner's nested child; results as above.
    int openInline(gstationObject& owner);

    // Starts the program as an event task bound to the register, when bound and when
    // event tasks may start now; otherwise nothing (nothing is kept for later).
    void start(gregister& reg) const;

    gdatabaseObject* program = nullptr;             // in the station's PROGRAM table
    std::unique_ptr<gstationObject> inlineBlock;    // owned
};
