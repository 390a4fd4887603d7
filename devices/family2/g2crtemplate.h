// g2crTemplate: a CR_TEMPLATE block of a G2DRIVER, the shape of one exchange: the command
// elements that build the bytes sent, the response and error elements a reply is matched
// against, the reply window and time-out, the error codes its error replies carry and
// the template's own parameters. The commands of the driver name a template and fill it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2serialelement.h"
#include "devices/family2/gcommandelement.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "station/gparametertable.h"

class g2crTemplate;

// The response list or the error list of a template, in file order; each element knows
// its ordinal in it. The list's value names are those its elements store and test.
class g2elementSet {
public:
    g2elementSet(g2crTemplate& owner, bool errorList) : owner(owner), errorList(errorList) {}

    int32_t count() const { return static_cast<int32_t>(elements.size()); }

    g2crTemplate& owner;
    const bool errorList;
    std::vector<std::unique_ptr<g2serialElement>> elements;
    g2valueNameTable valueNames;
};

// The value a template's ERROR_CODE line gives a driver error code.
struct g2errorCodeValue {
    gstr name;
    int32_t kind = g2errorCode::kindUnknown;  // number or text
    uint32_t number = 0;
    gstr text;
};

class g2crTemplate : public g2driverBlock {
public:
    g2crTemplate();
    ~g2crTemplate() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    int32_t bufferSize() const override { return window > 0 ? window : -1; }
    gtimeout replyTime() const override { return delay; }

    // The ERROR_CODE value of that name (letter case ignored), or null.
    const g2errorCodeValue* findErrorCodeValue(const gstr& name) const;
    // What the elements of this template see; the command parameters belong to no template.
    g2elementScope elementScope();
    g2replyScope replyScope(g2elementSet& set);

    gparameterTable parameters{5};
    gtimeout delay = gtimeout::infinite;  // infinite until given, 0 after END when not given
    int32_t window = 0;                   // BUFFER_SIZE; 0 not given
    gcommandElementList commandElements;
    g2dataNameTable dataNames;  // the names its DATA placeholders claim
    g2replyDataNameTable replyDataNames;  // the names its DATA reply elements deliver under
    g2elementSet responses{*this, false};
    g2elementSet errors{*this, true};
    std::vector<g2errorCodeValue> errorCodeValues;
    // The same values as an exchange starts from them, in the order given.
    std::vector<std::pair<gstr, g2errorValue>> presetErrorCodes;

    // Lets a driver make CR_TEMPLATE blocks. Part of the second family's installation.
    static void installKind();

private:
    int addCommandElement(const gstr& value);
    int addReplyElement(g2elementSet& set, const gstr& value);
    int addErrorCodeValue(const gstr& value);
};

// The one element-kind keyword that is the whole value: 1 with its id, else 0.
int greadElementKind(const gstr& value, int& id);
