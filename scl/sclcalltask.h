// sclCallTask: the task of a program run by CALL. It has variables of its own but no host:
// everything the program asks of the world (prompts, dialogs, the trigger's context,
// waiting, replies to a requester) is answered by the task that made the call, so a called
// program prints, asks and sees exactly what its caller would. It may read and set the
// caller's variables.
#pragma once

#include "scl/scltask.h"

class sclCallTask : public sclTask {
public:
    sclCallTask(const gprogramReference& reference, sclTask& caller);

    int isCategoryAllowed(int32_t category) override;
    gstr getProgramName() override { return m_caller.getProgramName(); }
    int wait(int32_t milliseconds) override { return m_caller.wait(milliseconds); }
    grequestingConnection* getRequestingConnection() override { return m_caller.getRequestingConnection(); }
    int32_t getInstructionBudget() override { return m_caller.getInstructionBudget(); }
    int checkAbort(int32_t milliseconds) override { return m_caller.checkAbort(milliseconds); }
    void reportError(const sclError& error, gcodeTable& program) override { m_caller.reportError(error, program); }
    void doPrint(int32_t kind, const gstr& text) override { m_caller.doPrint(kind, text); }
    int doConfirm(int32_t kind, const gstr& text) override { return m_caller.doConfirm(kind, text); }
    int doInput(const gstr& prompt, gstr& text) override { return m_caller.doInput(prompt, text); }
    int32_t doDialog(sclDialogRuntime& dialog) override { return m_caller.doDialog(dialog); }
    void writeSabusData(int32_t kind, const gstr& text) override { m_caller.writeSabusData(kind, text); }
    void doRtsMessage(int32_t kind, const gstr& text) override { m_caller.doRtsMessage(kind, text); }
    gstr& getBuffer() override { return m_caller.getBuffer(); }
    gstr getTriggerName() override { return m_caller.getTriggerName(); }
    gstr getTriggerDriverName() override { return m_caller.getTriggerDriverName(); }
    gstr getTriggerMessageName() override { return m_caller.getTriggerMessageName(); }
    gstr getRtsParameter(int32_t index) override { return m_caller.getRtsParameter(index); }
    greceiveState* getCustomPollInfo() override { return m_caller.getCustomPollInfo(); }
    const gvalueType* findTriggerParameter(const gstr& name) override { return m_caller.findTriggerParameter(name); }
    const gregisterValue* findTriggerParameterValue(const gstr& name) override {
        return m_caller.findTriggerParameterValue(name);
    }
    platform::Waitable* stopSignal() override { return m_caller.stopSignal(); }
    // Its own grab set when it made one, else the caller's; RELEASE without one of its own
    // gives back the caller's.
    gdriverGrab* getGrabSet() override;
    void setGrabSet(std::unique_ptr<gdriverGrab> set) override;
    // The caller's variable of that name, made when it has none.
    sclVariable* getParentVariable(const gstr& name) override { return m_caller.getVariable(name); }

    sclTask& caller() const noexcept { return m_caller; }

private:
    sclTask& m_caller;
};
