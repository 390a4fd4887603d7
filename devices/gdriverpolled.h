// gdriverPolled: a device of the first driver family on one port, named after the DRIVER
// it runs. It owns its responses and command definitions, an optional initialisation
// sequence that must run before its polled commands go, the count of consecutive failed
// transactions with its tolerance, the persistence of its enabled state, and the matching
// of the messages the device sends unasked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/gdriver.h"
#include "devices/gdriverdef.h"
#include "foundation/grequest.h"

class gcommandList;

class gdriverPolled : public gdriver {
public:
    gdriverPolled();
    ~gdriverPolled() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    int isTimedOut() override { return tolerance.load() < failureCount.load() ? 1 : 0; }
    int bind() override;
    int prepare(int32_t* firstCounter, int32_t* reinitCounter) override;
    void runInitSequence() override;
    void title(gstr& out) override;
    void displayName(gstr& out) override;
    void restoreEnabled() override;
    void saveEnabled() override;
    void setAutoMasked(bool masked) override;
    void loseReadings() override;
    int matchMessages(const gstr& input) override;
    gcommandList* initList(int listIndex, int part) override;
    void setPort(jserialPort* newPort) override;

    // After each received answer or time-out: 0 when a failure was tolerated, else 1.
    int countFailure(int failed);
    // The response or command of that name, made as a forward reference when absent.
    gdriverResponse* findResponse(const gstr& name);
    gdriverCommandDef* findCommand(const gstr& name);

    // The port's message window grew by one byte (a window of one byte starts a message):
    // 1 when it completes the message, or the expression's error message.
    int matchMessage(const gstr& input, gdriverResponse& message);
    // With a matcher that follows the window byte by byte; without one the whole window is
    // searched.
    int matchErrorMessage(const gstr& input, const gregex& expression, greplyMatcher* matcher = nullptr);

    // Makes the first family available: the DRIVER kind, DEVICE lines, POLL steps and the
    // register sources that read replies. Part of gdevicesInstallKinds.
    static void install();

    gdriverDefinition* driver = nullptr;
    std::atomic<int32_t> tolerance{-1};
    int32_t initOnTimeout = -1;
    std::unique_ptr<jhashDatabaseTable> responses;
    std::unique_ptr<jhashDatabaseTable> commands;
    std::unique_ptr<gcommandList> initSequence;
    std::atomic<int32_t> failureCount{0};

private:
    void startMessageProgram(const gstr& bytes, gdriverResponse* message);
    // The driver's error pattern over the port's message window (the port's thread).
    greplyMatcher m_errorMatcher;
    bool m_errorMatcherSet = false;
    int reinitOnTimeout() const { return initOnTimeout != 0 ? 1 : 0; }
};

// Station-wide: set once a first-family device has been prepared (the operator's device
// dialog follows it).
extern std::atomic<int32_t> gstationHasDevices;

// Hands a received message (or its absence) to the message's readers on the executor.
class grequestMessage : public grequest {
public:
    grequestMessage(gdriverResponse& message, const char* bytes, int32_t length, int hasBytes);
    void execute() override;
    const gexecutorTally* tally() const override;

    gdriverResponse& message;
    gstr bytes;
    int hasBytes;
};
