#include "registers/gregisterrequests.h"

#include "registers/gregister.h"

void grequestSetMaskedByUser::execute() { reg->setMaskedByUser(masked, quiet); }

gregisterStateRequest::gregisterStateRequest(gregister& reg, int raise)
    : present(reg.isPresent() ? 1 : 0),
      presentNotActive(reg.isPresent() && !reg.isActive() ? 1 : 0),
      invalid(reg.invalid != 0 ? 1 : 0),
      masked(reg.isMasked() ? 1 : 0),
      raise(raise) {
    for (gregisterStatusNode* node = reg.statusNodes; node; node = node->nextStatusNode) nodes.push_back(node);
}

void gregisterStateRequest::execute() {
    for (size_t i = nodes.size(); i-- > 0;) nodes[i]->update(present, presentNotActive, invalid, masked, raise);
}

void grequestRegisterList::execute() {
    for (size_t i = registers.size(); i-- > 0;) {
        gregister* reg = registers[i];
        if (mode == 0 || mode == 2) reg->setInvalid(1, 0);
        if (mode == 0 || mode == 1) reg->setAutoMasked(mode == 1 ? 1 : 0);
    }
}
