// gbistateUserValueSource: the G2 PARAMETER source of a bistate register, a state that
// operators and programs set. Once the station has loaded it gives the register the state
// stored for it ("Value", with PERSISTENT YES) or its DEFAULT; while PERSISTENT is YES it
// keeps every new state of the register, dropping the stored one when the state equals the
// DEFAULT or the register is invalid.
#pragma once

#include <cstdint>

#include "registers/gbistatesupplement.h"
#include "registers/gregistersource.h"

class gbistateUserValueSource : public gbistateSourceBase, public gregisterInitialiser {
public:
    explicit gbistateUserValueSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}

    // DEFAULT ON or OFF, PERSISTENT YES or NO.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    void valueChanged() override;
    void initialise() override;

    int32_t defaultState = -1;  // -1 not given, 0 OFF, 1 ON
    int32_t persistent = -1;    // -1 until END
};
