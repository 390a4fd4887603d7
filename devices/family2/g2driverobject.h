// g2driverObject: an OBJECT block of a G2DRIVER, a named value that every device of the
// driver offers the station (a temperature, a switch position, a text). It declares the
// value type, the object's parameters, names for digital values, whether it is internal,
// how many elements an analog object has, and the SOURCE that reads the value from the
// device's replies (g2objectsource.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2objectsource.h"
#include "devices/family2/g2replypositions.h"
#include "devices/family2/gparametervalues.h"
#include "foundation/gstr.h"
#include "station/gparametertable.h"
#include "station/gvaluenamemap.h"

class g2command;
class g2serialDevice;
class g2serialTransaction;

class g2driverObject : public g2driverBlock {
public:
    enum : int32_t {
        kindBistate = g2objectSource::typeBistate,
        kindDigital = g2objectSource::typeDigital,
        kindAnalog = g2objectSource::typeAnalog,
        kindString = g2objectSource::typeString
    };
    enum : int32_t { internalUnset = -1, internalNo = 0, internalYes = 1, referencedOutside = -2 };

    g2driverObject();
    ~g2driverObject() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void resolve() override;
    void followedObjects(std::vector<const g2driverBlock*>& out) const override;

    // A reference from outside the driver names the object: 1, or 0 when it is internal.
    int markReferencedOutside();

    gparameterTable parameters{5};
    int32_t internal = internalUnset;
    gvalueNameMap valueNames;  // DIGITAL objects only
    int32_t elements = 0;      // ANALOG objects: 0 until given, 1 after END when not given
    std::unique_ptr<g2objectSource> source;

    // Lets a driver make OBJECT blocks. Part of the second family's installation.
    static void installKind();

private:
    int readSource(const gstr& value);
    int readValueName(const gstr& value);
    int readInternal(const gstr& value);
};

// An exchange of a command of the device has ended: every object of the device that reads
// the command's reply (and asked for the parameter values the command ran with) gets its
// bytes from the reply in window and match, into each existing cell the values reach; with
// no reply (match null) those cells and the templates of cells to come lose their value.
// values are the parameter values the command ran with; runs on the thread that delivers
// replies.
void g2deliverReply(g2serialDevice& device, const g2command& command, const jhashParameterValues& values,
                    const char* window, const g2replyPositions* match, const g2serialTransaction* transaction);
// The device turned the instance of the command with those parameter values off or on
// (a parameter they lack stands for every value): the cells that read its replies are
// masked while it is off. Runs on the executor, outside the command's lock.
void g2commandSwitched(g2serialDevice& device, const g2command& command, const jhashParameterValues& instance,
                       bool enabled);

// Makes the driver blocks of the second family available (templates, commands and driver
// objects) and lets devices keep the values of their drivers' objects. Part of the second
// family's installation.
void g2installDriverBlocks();
