// BISTATE_IND: one register drawn as one shape in one of five looks — MASKED, ERROR, ON
// (BLINK in every other blink phase while its alarm is unacknowledged) and OFF.
#pragma once

#include <memory>

#include "screens/gindobject.h"
#include "screens/gindprimitive.h"

class gindBistate : public gindIndicator {
public:
    // The states in the order they are parsed, united and sent.
    enum state : int { masked = 0, error = 1, off = 2, on = 3, blinking = 4, stateCount = 5 };

    gindBistate(gscreen* owner, std::unique_ptr<gindPrimitive> shape);

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    int isActive() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    int isTransmitted() override;
    gregister* getContextRegister(uint32_t& bits) override;
    void reloadImages() override;
    void acknowledge() override;
    int hasAlarm() override;
    int hasUnacknowledgedAlarm() override;
    void registerDataChanged() override;

    // The look the register's state chooses now.
    state chosenState() const;

    gregister* reg = nullptr;
    std::unique_ptr<gindPrimitive> shape;
    std::unique_ptr<gindObjectInfo> states[stateCount];

private:
    void computeBounds();
};
