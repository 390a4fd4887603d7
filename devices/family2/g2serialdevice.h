// g2serialDevice: a G2DEVICE of a port, a device of the second driver family. It names
// its G2DRIVER, gives values to the driver's parameters, may add initialisation lists of
// its own, keeps per-device instances of what the driver defines, runs its driver's and
// its own initialisation lists before it is polled, and keeps its enabled state in the
// registry between runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/gcommandlist.h"
#include "devices/gdriver.h"
#include "station/gregistervalue.h"

class g2driver;
class g2driverBlock;
class g2serialDevice;

// What a device makes of its driver's commands and objects when it binds: a command
// record per COMMAND, a device object per OBJECT. Installed with the classes that
// execute commands and hold object values; without them the device makes none (and its
// driver has none to make, as the driver refuses those blocks then).
struct g2deviceBindHooks {
    int (*bindCommand)(g2serialDevice& device, g2driverBlock& command) = nullptr;
    int (*bindObject)(g2serialDevice& device, g2driverBlock& object) = nullptr;
    // After every object is made: the objects' sources attach and get their first values.
    void (*attachObjects)(g2serialDevice& device) = nullptr;
    // The registers fed by the device's objects take an automatic mask.
    void (*autoMaskObjects)(g2serialDevice& device, bool masked) = nullptr;
    // The device's objects lose every value read from its replies (loseReadings).
    void (*loseObjectReadings)(g2serialDevice& device) = nullptr;
};
void ginstallDeviceBindHooks(const g2deviceBindHooks& hooks);
// The hooks installed so far, for an installer that sets only its own.
g2deviceBindHooks ginstalledDeviceBindHooks();

class g2serialDevice : public gdriver {
public:
    g2serialDevice();
    ~g2serialDevice() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    int isTimedOut() override { return timedOut.load() ? 1 : 0; }
    int bind() override;
    int prepare(int32_t* firstCounter, int32_t* reinitCounter) override;
    void runInitSequence() override;
    void title(gstr& out) override;
    void displayName(gstr& out) override;
    void restoreEnabled() override;
    void saveEnabled() override;
    void setAutoMasked(bool masked) override;
    void loseReadings() override;
    int matchMessages(const gstr&) override { return 0; }  // this family sends nothing unasked
    gcommandList* initList(int listIndex, int part) override;
    void setPort(jserialPort* newPort) override;

    // A command failed often enough (or an error reply asks for it): the device is
    // initialised again before it is polled, when it has lists to do that with.
    void requestReinit();
    // The registry key of the enabled state: the station file's and the port's names.
    gstr enabledKeyPath() const;

    // Makes the second family available: the G2DRIVER kind and G2DEVICE lines. Part of
    // gdevicesInstallKinds.
    static void install();

    g2driver* driver = nullptr;
    bool driverGiven = false;
    jhashParameterTable parameterValues{5};
    int32_t retries = 0;  // 0 until given or prepared
    gcommandList driverFirstTime{gcommandList::deviceList, nullptr};
    gcommandList driverReinit{gcommandList::deviceList, nullptr};
    gcommandList driverCommon{gcommandList::deviceList, nullptr};
    gcommandList ownFirstTime{gcommandList::deviceList, nullptr};
    gcommandList ownReinit{gcommandList::deviceList, nullptr};
    gcommandList ownCommon{gcommandList::deviceList, nullptr};
    int32_t noDefaultInit = -1;
    std::atomic<bool> timedOut{false};
    // The largest BUFFER_SIZE and reply time of the driver's commands and templates.
    int32_t largestBuffer = -1;
    gtimeout longestReply = gtimeout::infinite;
    // The values of the driver's objects, one record per object by name; readers may ask
    // for a record before the device binds.
    g2objectValuesTable objectValues;
    // One record per driver command by name, made at bind; a list's step may name one
    // before.
    g2commandRecordTable commandRecords;
};
