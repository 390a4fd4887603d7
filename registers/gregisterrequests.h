// Work items through which other threads (and deferred steps) change registers on the
// work queue's executor.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/grequest.h"

class gregister;
class gregisterStatusNode;

// Masks or unmasks a register by the user (the stored mask restored at load, operators).
class grequestSetMaskedByUser : public grequest {
public:
    grequestSetMaskedByUser(gregister* reg, int32_t masked, int quiet) : reg(reg), masked(masked), quiet(quiet) {}
    void execute() override;

    gregister* reg;
    int32_t masked;
    int quiet;
};

// Masks or unmasks many registers by the user at once, in list order (the operator's
// mask dialog). Entries not set are skipped.
class grequestBulkMask : public grequest {
public:
    explicit grequestBulkMask(int32_t count);
    void execute() override;
    // Throws "index out of range in grequestBulkMask::set()" for an index outside 0..count-1.
    void set(int32_t index, gregister* reg, int32_t masked);
    int32_t count() const { return static_cast<int32_t>(m_registers.size()); }

private:
    std::vector<gregister*> m_registers;
    std::vector<int32_t> m_masked;
};

// Tells the status nodes that follow a mirrored register its state as it was when the
// item was made.
class gregisterStateRequest : public grequest {
public:
    gregisterStateRequest(gregister& reg, int raise);
    void execute() override;

    std::vector<gregisterStatusNode*> nodes;
    int32_t present;
    int32_t presentNotActive;
    int32_t invalid;
    int32_t masked;
    int32_t raise;
};

// The registers whose sources follow one remote station, as that station connects or
// goes: mode 1 masks them automatically, mode 2 makes them invalid, mode 0 does both
// invalid and unmasked.
class grequestRegisterList : public grequest {
public:
    explicit grequestRegisterList(int32_t mode) : mode(mode) {}
    void execute() override;

    std::vector<gregister*> registers;
    int32_t mode;
};
