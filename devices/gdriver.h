// gdriver: the base of every device on a serial port, of either driver family. It holds
// what every device has (name, title, port, enabled flag, initialisation state, three
// control programs, the registers that show its failure) and owns the two changes the
// rest of the system sees: a device being enabled or disabled, and a device starting or
// stopping to fail. Its virtual operations are how the port and its steps drive a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gstationobject.h"

class gcommandList;
class gdriver;
class gdriverResponse;
class jserialPort;

// A bistate register that shows whether a device is failing. The register's
// device-state source links one into its device; setFailed runs on the executor.
class gdriverStateNode {
public:
    virtual ~gdriverStateNode() = default;
    // The register's state becomes failed (1) or communicating (0), with its change flow.
    virtual void setFailed(int32_t failed) = 0;
    // The register's automatic mask.
    virtual void setAutoMasked(bool masked) = 0;

    gdriverStateNode* nextStateNode = nullptr;
};

// The node of one bistate register: the device-state source of the register links it.
class gregister;
class gdriverStateRegister : public gdriverStateNode {
public:
    explicit gdriverStateRegister(gregister& reg) : reg(reg) {}
    void setFailed(int32_t failed) override;
    void setAutoMasked(bool masked) override;

    gregister& reg;
};

// What devices and ports need of station programs, installed by the program side
// (gdeviceServices).
class gdeviceProgramServices {
public:
    virtual ~gdeviceProgramServices() = default;
    // A blank program-reference block (its PROGRAM and ARGUMENT lines follow to END).
    virtual std::unique_ptr<gstationObject> makeProgramBlock() = 0;
    // Whether control programs may start now.
    virtual int canStart() = 0;
    // Starts the block's program as the device's trigger task, with the received bytes
    // (null when none) and the received message (none: null).
    virtual void startTriggerTask(gdriver& device, gstationObject& block, const gstr& bytes,
                                  const gdriverResponse* message) = 0;
};

// The shell's sound events by name ("ORVANT_Timeout" and the like).
using gplaySoundFunction = void (*)(const char* eventName);

class gdriver : public jhashDatabaseNode, public gstationObject {
public:
    gdriver();
    ~gdriver() override;

    virtual int isTimedOut() { return 0; }
    // Binds to the driver definition after the load; 0 refuses the station.
    virtual int bind() = 0;
    // Prepares the device's lists and numbers their steps with the port's two counters.
    virtual int prepare(int32_t* firstCounter, int32_t* reinitCounter) = 0;
    // Runs the pending initialisation lists.
    virtual void runInitSequence() = 0;
    virtual void title(gstr& out) = 0;
    virtual void displayName(gstr& out) = 0;
    virtual void restoreEnabled() = 0;
    virtual void saveEnabled() = 0;
    // Auto-masks the bound failure registers.
    virtual void setAutoMasked(bool masked);
    // Offered bytes received outside a transaction: non-zero when taken.
    virtual int matchMessages(const gstr& input) = 0;
    virtual gcommandList* initList(int listIndex, int part) = 0;
    // Told the port it sits on (a family may pass it on to its lists).
    virtual void setPort(jserialPort* newPort) { port = newPort; }
    // On the executor: nothing is read from the device for now (its line closed or hung up,
    // or it waits to be initialised again), so every value read from its replies becomes
    // invalid until the device answers again. An operator must never take a value the
    // device no longer gives for a current one.
    virtual void loseReadings() {}

    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    // On the executor thread: enable (1) or disable (0), persisting the change when asked.
    void setEnabled(int enable, int persist);
    // On the thread that ran the transaction: the device fails (1) or communicates (0);
    // changed when that is news.
    void reportState(int failed, int changed);
    void addStateNode(gdriverStateNode& node);
    int hasMessageProgram() const { return messageProgram != nullptr; }

    gstr titleText;  // the TITLE value, null when not given
    jserialPort* port = nullptr;
    gdriver* nextDevice = nullptr;
    std::unique_ptr<gstationObject> enableProgram;
    std::unique_ptr<gstationObject> disableProgram;
    std::unique_ptr<gstationObject> messageProgram;
    gdriverStateNode* stateNodes = nullptr;
    std::atomic<int32_t> enabled{1};
    std::atomic<int32_t> initState{0};  // 0 none pending, 1 first initialisation, 2 re-initialisation

private:
    int openProgram(std::unique_ptr<gstationObject>& slot, const gstr& value);
    void startProgram(gstationObject* block);
};

// Sets every bound failure register of a device (or port) on the executor.
class grequestSetBoundStates : public grequest {
public:
    grequestSetBoundStates(gdriverStateNode* first, jserialPort* port, int32_t failed)
        : first(first), port(port), failed(failed) {}
    void execute() override;
    const gexecutorTally* tally() const override;

    gdriverStateNode* first;
    jserialPort* port;
    int32_t failed;
};

// The device's readings become invalid (gdriver::loseReadings), on the executor.
class grequestLoseReadings : public grequest {
public:
    explicit grequestLoseReadings(gdriver& device) : device(device) {}
    void execute() override;
    const gexecutorTally* tally() const override;

    gdriver& device;
};

// Applies an enabled state on the executor (the restore at start: persist 0).
class grequestSetDeviceEnabled : public grequest {
public:
    grequestSetDeviceEnabled(gdriver& device, int32_t enable, int32_t persist)
        : device(device), enable(enable), persist(persist) {}
    void execute() override { device.setEnabled(enable, persist); }

    gdriver& device;
    int32_t enable;
    int32_t persist;
};
