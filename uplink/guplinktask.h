// guplinkTask: a station program run to answer an uplink request. It is a control of its
// own thread that sends the program's answer on the port the request came from, turns a
// program error into a refusal naming the line, and tells the waiting reader when it has
// answered or ended.
#pragma once

#include <memory>

#include "foundation/gevent.h"
#include "scl/sclthreadtask.h"

class guplinkReplier;

class guplinkTask : public sclEventTask {
public:
    // The highest line number a refusal names.
    static constexpr int32_t maxLine = 9999;

    // done is reset here and set by the first answer and by the task's end; the reader may
    // stop waiting for it, so the task shares it.
    guplinkTask(const gprogramReference& reference, guplinkReplier& port, char requestLetter, gstr requestName,
                std::shared_ptr<gevent> done);
    ~guplinkTask() override;

    int isCategoryAllowed(int32_t category) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    void writeSabusData(int32_t kind, const gstr& text) override;
    gstr getTriggerName() override { return gstr(m_requestName.view()); }

    // The refusal text of an error at offset of the program text: "PRG", the line (1 and
    // up, at most maxLine) in four digits, and the error's text.
    static gstr errorText(const char* text, int32_t offset, const gstr& message);

private:
    guplinkReplier& m_port;
    char m_letter;
    gstr m_requestName;
    std::shared_ptr<gevent> m_done;
    bool m_replied = false;
};
