/*
 * Carries register changes as work items: data is captured when an item is built or filled, and
 * execute() applies it later. The items hold plain pointers they do not own, so registers and
 * status nodes must outlive them.
 */
#include "registers/gregisterrequests.h"

#include <stdexcept>

#include "registers/gregister.h"

void grequestSetMaskedByUser::execute() {
    reg->setMaskedByUser(masked != 0, quiet ? gregister::tell::quietly : gregister::tell::everyone);
}

// A negative count gives an empty list. m_masked takes its size from m_registers, which must
// therefore stay declared first.
grequestBulkMask::grequestBulkMask(int32_t count)
    : m_registers(static_cast<size_t>(count > 0 ? count : 0), nullptr), m_masked(m_registers.size(), 0) {}

void grequestBulkMask::set(int32_t index, gregister* reg, int32_t masked) {
    if (index < 0 || index >= count()) throw std::out_of_range("index out of range in grequestBulkMask::set()");
    m_registers[static_cast<size_t>(index)] = reg;
    m_masked[static_cast<size_t>(index)] = masked;
}

void grequestBulkMask::execute() {
    for (size_t i = 0; i < m_registers.size(); ++i)
        if (m_registers[i] != nullptr) m_registers[i]->setMaskedByUser(m_masked[i] != 0, gregister::tell::everyone);
}

// A present, inactive alarm gives present 1 and presentNotActive 1; an active one gives 1 and 0.
gregisterStateRequest::gregisterStateRequest(gregister& reg, int raise)
    : present(reg.isPresent() ? 1 : 0),
      presentNotActive(reg.isPresent() && !reg.isActive() ? 1 : 0),
      invalid(reg.invalid() != 0 ? 1 : 0),
      masked(reg.isMasked() ? 1 : 0),
      raise(raise) {
    reg.forEachStatusNode([&](gregisterStatusNode* node) { nodes.push_back(node); });
}

void gregisterStateRequest::execute() {
    for (size_t i = nodes.size(); i-- > 0;) nodes[i]->update(present, presentNotActive, invalid, masked, raise);
}

void grequestRegisterList::execute() {
    for (size_t i = registers.size(); i-- > 0;) {
        gregister* reg = registers[i];
        // Mode 0 marks the register invalid before its automatic mask is lifted.
        if (mode == 0 || mode == 2) reg->markInvalid();
        if (mode == 0 || mode == 1) reg->setAutoMasked(mode == 1);
    }
}
