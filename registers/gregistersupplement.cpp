/*
 * Supplies the defaults shared by the four register classes and the lookup between class codes,
 * factories and register kinds. Optional operations throw std::logic_error unless a class
 * overrides them, so a call to the wrong class shows at once. Each class installs its factory
 * under its code, and factoryOf() returns it when a supplement has to be made.
 */
#include "registers/gregistersupplement.h"

#include <atomic>
#include <stdexcept>

#include "registers/gregister.h"
#include "station/gobjectkind.h"

namespace {
// Indexed by class code, so the size must equal classCount. A null entry means that the class has
// no factory; atomics let installation and lookup run without a lock.
std::atomic<gregisterSupplement::factory> g_factories[4];
}

// Suits a class that writes nothing after its class code, as the string class does.
void gregisterSupplement::readSettings(gstream&) {}

int32_t gregisterSupplement::getPolarity() { throw std::logic_error("gregisterSupplement::getPolarity() was called"); }
void gregisterSupplement::setPolarity(int32_t) {
    throw std::logic_error("gregisterSupplement::setPolarity() was called");
}
const gstr* gregisterSupplement::getUnits() { throw std::logic_error("gregisterSupplement::getUnits() was called"); }
void gregisterSupplement::setUnits(const gstr&) {
    throw std::logic_error("gregisterSupplement::setUnits() was called");
}
void gregisterSupplement::deleteUnits() { throw std::logic_error("gregisterSupplement::deleteUnits() was called"); }
int32_t gregisterSupplement::getDecimals() {
    throw std::logic_error("gregisterSupplement::getDecimals() was called");
}
void gregisterSupplement::setDecimals(int32_t) {
    throw std::logic_error("gregisterSupplement::setDecimals() was called");
}
void gregisterSupplement::updateChangedUserData() {
    throw std::logic_error("gregisterSupplement::updateChangedUserData() was called");
}
void gregisterSupplement::transmitState(int, gstream&) {
    throw std::logic_error("illegal opcode in gregisterSupplement::transmitState()");
}
void gregisterSupplement::receiveState(int, gstream&) {
    throw std::logic_error("illegal opcode in gregisterSupplement::receiveState()");
}

void gregisterSupplement::broadcastValue() { reg.sendToClients(gregister::messageValue, 0); }

void gregisterSupplement::installFactory(int32_t classCode, factory make) noexcept {
    // A code outside 0 to 3 is ignored silently, and a second installation replaces the first.
    if (classCode >= 0 && classCode < classCount) g_factories[classCode].store(make);
}

gregisterSupplement::factory gregisterSupplement::factoryOf(int32_t classCode) noexcept {
    return classCode >= 0 && classCode < classCount ? g_factories[classCode].load() : nullptr;
}

gobjectKind* gregisterSupplement::kindOf(int32_t classCode) {
    switch (classCode) {
    case bistateClass: return &gobjectKind::bistateRegister();
    case digitalClass: return &gobjectKind::digitalRegister();
    case analogClass: return &gobjectKind::analogRegister();
    case stringClass: return &gobjectKind::stringRegister();
    default: return nullptr;
    }
}

int32_t gregisterSupplement::classOf(const gobjectKind* kind) {
    for (int32_t code = 0; code < 4; ++code) {
        // Kinds are compared by address, so a null kind matches none and gives -1.
        if (kind == kindOf(code)) return code;
    }
    return -1;
}
