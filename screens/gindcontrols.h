// The controls of a screen: SCREEN switches to another screen of the station, NETWORK
// opens a screen of a remote station, PROGRAM runs a program, and on a screen received
// from another computer a remote program control asks that computer to run it.
#pragma once

#include <cstdint>

#include "foundation/gqueue.h"
#include "registers/gregisterprogram.h"
#include "screens/gindobject.h"

// The controls' type bytes in the screen stream.
namespace gscreenControlType {
constexpr uint8_t screen = 1;
constexpr uint8_t program = 3;
}  // namespace gscreenControlType

class gindScreenControl : public gindControl {
public:
    using gindControl::gindControl;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return target ? 1 : 0; }
    void activate() override;
    // Nothing for a target that stays on this computer (LOCAL).
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;

    gscreen* target = nullptr;
};

class gindNetworkControl : public gindControl {
public:
    using gindControl::gindControl;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return !stationName.isNull() && !screenName.isNull() ? 1 : 0; }
    void activate() override;
    void transmit(gstream&) override {}
    int isTransmitted() override { return 0; }

    gstr stationName;
    gstr screenName;
};

// The station's PROGRAM controls, numbered in the order they were made: the number is the
// id by which other computers name a control.
gqueue& gprogramControls();

class gindProgramControl : public gindControl {
public:
    explicit gindProgramControl(gscreen* owner);
    ~gindProgramControl() override;

    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return program.isBound() ? 1 : 0; }
    int canOperate(const guserLevels& user) override;
    void press() override;
    void transmit(gstream& stream) override;

    int32_t controlId() const { return link.number; }

    struct numberedLink : gqueueObject {
        gindProgramControl* control = nullptr;
    };
    numberedLink link;
    gregisterProgramRef program;
};

class gindRemoteProgramControl : public gindControl {
public:
    explicit gindRemoteProgramControl(gscreen* owner);
    ~gindRemoteProgramControl() override;

    int canOperate(const guserLevels& user) override;
    void press() override;
    void activate() override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    // The serving computer's reply to the run request: the program has ended.
    void runEnded();

    // In the connection's queue; its number is the request id.
    struct programLink : gqueueObject {
        gindRemoteProgramControl* control = nullptr;
    };
    programLink link;
    int32_t controlId = 0;
    gstr oldControlId;  // the four bytes older peers send
    int32_t showAlways = 0;
};

// The program rule of both program controls: without SHOW_ALWAYS the user needs the
// Control clearance.
int gprogramControlAllowed(int showAlways, const guserLevels& user);
