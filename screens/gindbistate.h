// Indicators drawn as one shape in a look chosen by their register's state: the common
// part (gindShapeIndicator), BISTATE_IND with its five looks MASKED, ERROR, ON (BLINK in
// every other blink phase while the alarm is unacknowledged) and OFF, and MULTISTATE_IND
// with one look per value of a digital register.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "screens/gindobject.h"
#include "screens/gindprimitive.h"

class gdigitalSupplement;

class gindShapeIndicator : public gindIndicator {
public:
    gindShapeIndicator(gscreen* owner, std::unique_ptr<gindPrimitive> shape);

    void end() override;
    int isActive() override;
    int isTransmitted() override;
    void reloadImages() override;
    gregister* getContextRegister(uint32_t& bits) override;
    void acknowledge() override;
    int hasAlarm() override;
    int hasUnacknowledgedAlarm() override;
    void registerDataChanged() override;

    // Every present state info, in the order their areas are united.
    virtual void forEachState(const std::function<void(gindObjectInfo&)>& visit) = 0;
    // Opens a new state info as the child (0), or 4 when the slot is taken.
    int openState(std::unique_ptr<gindObjectInfo>& slot);
    // Writes a presence byte and the info's state.
    static void transmitState(gstream& stream, gindObjectInfo* info);
    // Reads a presence byte and, when set, a new info into the slot.
    void receiveState(gstream& stream, std::unique_ptr<gindObjectInfo>& slot);
    // Reads the register's name and binds it.
    void receiveRegister(gstream& stream);
    using gindIndicator::receiveState;
    using gindIndicator::transmitState;

    gregister* reg = nullptr;
    std::unique_ptr<gindPrimitive> shape;

protected:
    void computeBounds();
};

class gindBistate : public gindShapeIndicator {
public:
    // The states in the order they are parsed, united and sent.
    enum state : int { masked = 0, error = 1, off = 2, on = 3, blinking = 4, stateCount = 5 };

    using gindShapeIndicator::gindShapeIndicator;

    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void forEachState(const std::function<void(gindObjectInfo&)>& visit) override;

    // The look the register's state chooses now.
    state chosenState() const;

    std::unique_ptr<gindObjectInfo> states[stateCount];
};

class gindMultiState : public gindShapeIndicator {
public:
    using gindShapeIndicator::gindShapeIndicator;

    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void forEachState(const std::function<void(gindObjectInfo&)>& visit) override;

    gdigitalSupplement* digital = nullptr;
    std::unique_ptr<gindObjectInfo> maskedState;
    std::unique_ptr<gindObjectInfo> errorState;
    std::map<uint32_t, std::unique_ptr<gindObjectInfo>> values;
    std::unique_ptr<gindObjectInfo> blinkState;

private:
    gindObjectInfo* stateOf(uint32_t value);
};
