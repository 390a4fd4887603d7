// gdriverCommandStep: the transaction step of the first driver family. It sends one
// command of a device and, when the command expects an answer, takes the reply byte by
// byte into a buffer of the answer's size, judging it after every byte: the error pattern
// first, then the framing and the answer's PATTERN. gcommandTransaction runs one such
// command for a control that holds the port.
#pragma once

#include <memory>

#include "devices/gporttransaction.h"
#include "devices/greplymatcher.h"
#include "foundation/gtailbuffer.h"

class gdriverCommandDef;
class gdriverResponse;

class gdriverCommandStep : public gportTransactionStep {
public:
    gdriverCommandStep(jserialPort* port, gdriverCommandDef& command, int32_t pollingRow,
                       greceiveState* receiveState);
    // A delivery still queued would reach a freed step.
    ~gdriverCommandStep() override;

    int isForDevice(const gdriver* device) override;
    int isDeviceEnabled() override;
    int deviceNeedsInit() override;
    void prepare() override;
    void deviceName(gstr& out) override;
    void commandName(gstr& out) override;
    int isActive() override;
    int sendKind() override;
    int expectsReply() override { return expectedAnswer() != nullptr ? 1 : 0; }
    void captureLabel(gstr& out) override;
    void abandon(int flag) override;
    const gsendSequence& sendSequence() override;
    void onReceive() override;
    void delayAfter(gtimeout& milliseconds) override;
    void deliver() override;

    // The answer the command waits for: its response when set and defined.
    gdriverResponse* expectedAnswer() const;

    gdriverCommandDef& command;
    std::unique_ptr<gtailBuffer> replyBuffer;

private:
    void addReceiveEntry(int error);
    // The received bytes for the port's capture window, when it captures, under the title
    // of that string; show hands them to the window with the marks of the outcome.
    template <class Show>
    void captureReceived(uint32_t titleId, Show show);
    // The error pattern, and the framing with the answer's PATTERN, followed over the reply
    // buffer byte by byte; set up with the buffer.
    greplyMatcher m_errorMatcher;
    greplyMatcher m_framingMatcher;
};

class gcommandTransaction {
public:
    // Runs one command on a port that the calling control holds; returns when the reply
    // has been delivered. The port stays with the control (status 6).
    static void run(jserialPort& port, gdriverCommandDef& command, greceiveState* receiveState);
};
