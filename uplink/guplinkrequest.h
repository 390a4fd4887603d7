// guplinkRequest: a REQUEST object of the station, which says how the uplink ports answer
// a supervisor's request with its OPCODE: the PARAMETERS texts must follow the opcode, and
// its TYPE is a QUERY (DATA elements read the station and make the answer) or a COMMAND
// (a station program runs and answers itself).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/gregistertextfield.h"
#include "programs/gprogramblock.h"
#include "scl/gprocessorparameter.h"
#include "station/gdatabaseobject.h"

class guplinkPort;
class guplinkRequest;

// The answer of a request: what an action sends back to the supervisor.
class guplinkReplier {
public:
    virtual ~guplinkReplier() = default;
    virtual void sendResponse(bool positive, char type, const gstr& text) = 0;
};

// The refusal texts of the uplink protocol.
namespace guplinkRefusal {
constexpr const char* operation = "OPC";     // no such request, or no station open
constexpr const char* format = "PRM##";      // more text than the request takes
constexpr const char* user = "USR";          // the port's user may not do it
// "PRM" and the parameter's number, 01 to 99.
gstr parameter(int32_t number);
}  // namespace guplinkRefusal

// What a REQUEST does once its parameters matched.
class guplinkAction : public gstationObject {
public:
    explicit guplinkAction(guplinkRequest& owner) : owner(owner) {}
    // Answers the request; position is just after the REQUEST's parameters.
    virtual void run(guplinkPort& port, const gstr& request, int32_t position) = 0;

    guplinkRequest& owner;
};

// TYPE QUERY: the DATA elements' texts, joined in order, are the answer.
class guplinkQuery : public guplinkAction {
public:
    using guplinkAction::guplinkAction;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return elements.size() != 0 ? 1 : 0; }
    void run(guplinkPort& port, const gstr& request, int32_t position) override;
    // The answer of a request matched up to position: 1 with text, 0 when text is left over.
    int compose(const gstr& request, int32_t position, gstr& text) const;

    gdataFieldList elements;
};

// TYPE COMMAND: runs a station program that answers the request itself.
class guplinkCommand : public guplinkAction {
public:
    using guplinkAction::guplinkAction;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reference.program != nullptr ? 1 : 0; }
    void run(guplinkPort& port, const gstr& request, int32_t position) override;

    // PROGRAM and its ARGUMENT lines; PROGRAM with a value binds the program at once.
    gprogramBlock reference;
    bool referenceOpened = false;
    // PARAMETER blocks in file order: each decodes its piece of the request, after the
    // REQUEST's own parameters, into the program's variables.
    std::vector<std::unique_ptr<gprocessorParameter>> definitions;
};

class guplinkRequest : public gdatabaseObject {
public:
    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return opcode != 0 && action ? 1 : 0; }

    // Whether the parameters follow at position (moved past them). On a mismatch position
    // becomes the index of the parameter that failed and 0 is answered.
    int match(const gstr& request, int32_t& position) const;

    char opcode = 0;
    std::vector<gstr> parameters;
    std::unique_ptr<guplinkAction> action;
};

// Makes the REQUEST kind available.
void guplinkRequestInstallKind();
