// guplinkTask: a station program run to answer an uplink request. It is a control of its
// own thread that sends the program's answer on the port the request came from, turns a
// program error into a refusal naming the line, and tells the waiting reader when it has
// ended. The answer is shared with the reader, which answers in the program's
// place when a close cuts the request short; only the first answer goes out.
#pragma once

#include <memory>

#include "scl/sclthreadtask.h"
#include "uplink/guplinkanswer.h"

class guplinkTask : public sclEventTask {
public:
    // The highest line number a refusal names.
    static constexpr int32_t maxLine = 9999;

    // The answer's ended is reset here and set by the task's end; the reader may stop
    // waiting for it, so the task shares it.
    guplinkTask(const gprogramReference& reference, gstr requestName, std::shared_ptr<guplinkAnswer> answer);
    ~guplinkTask() override;

    int isCategoryAllowed(int32_t category) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    void writeSabusData(int32_t kind, const gstr& text) override;
    gstr getTriggerName() override { return gstr(m_requestName.view()); }

    // The refusal text of an error at offset of the program text: "PRG", the line (1 and
    // up, at most maxLine) in four digits, and the error's text.
    static gstr errorText(const char* text, int32_t offset, const gstr& message);
    // The refusal when a close of the port or the station, or the stop of the controls,
    // cuts the request short before the program answered: "PRG", line 0000 (the program
    // failed at no line of its own) and the reason.
    static gstr cutShortText();

private:
    gstr m_requestName;
    std::shared_ptr<guplinkAnswer> m_answer;
};
