/*
 * Carries a program's outcome back to the supervisor. Replies and errors meet in one shared answer
 * object: a reply is sent as it stands, an error first becomes a PRG text. The constructor and
 * destructor bracket the run with the ended event, on which the reader waits.
 */
#include "uplink/guplinktask.h"

#include <cstdio>

#include "resources/stringids.h"
#include "scl/gcodetable.h"
#include "scl/sclcategory.h"
#include "scl/sclservices.h"
#include "uplink/guplinkrequest.h"

guplinkTask::guplinkTask(const gprogramReference& reference, gstr requestName, std::shared_ptr<guplinkAnswer> answer)
    : sclEventTask(reference, 0), m_requestName(std::move(requestName)), m_answer(std::move(answer)) {
    m_answer->ended().reset();
}

guplinkTask::~guplinkTask() { m_answer->ended().set(); }

int guplinkTask::isCategoryAllowed(int32_t category) {
    switch (category) {
    case sclCategory::parentVariables:
    case sclCategory::userInterface:
    case sclCategory::buffer:
    case sclCategory::triggerDriver:
    case sclCategory::triggerMessage:
    case sclCategory::triggerParameters:
    case sclCategory::remoteRequest: return 0;
    default: return 1;
    }
}

gstr guplinkTask::errorText(const char* text, int32_t offset, const gstr& message) {
    int32_t line = 1;
    // Counts the newlines before offset, so in "X = 1\nY = 2\nZ" offset 12 has two before it and
    // gives PRG0003. Stopping at maxLine keeps the number to four digits.
    for (int32_t i = 0; i < offset && line < maxLine; ++i)
        if (text[i] == '\n') ++line;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", static_cast<int>(line));
    gstr result("PRG");
    result.append(gstr(number));
    result.append(message);
    return result;
}

gstr guplinkTask::cutShortText() {
    gstr reason;
    reason.loadString(stringUplinkRequestCutShort);
    gstr result("PRG0000");
    result.append(reason);
    return result;
}

void guplinkTask::reportError(const sclError& error, gcodeTable& program) {
    int32_t offset = error.position ? static_cast<int32_t>(error.position - program.text()) : 0;
    if (offset < 0 || offset > program.textLength()) offset = 0;
    if (sclUserInterface* ui = gsclServices::installed().ui) {
        gstr text;
        text.assign(program.text(), program.textLength());
        ui->showError(sclErrorReport(program, error), text, offset, sclReportMode::post);
    }
    // The user interface has been told by now, so an error after the reply still shows there.
    if (m_answer->answered()) return;
    m_answer->send(false, errorText(program.text(), offset, error.message()));
}

// After a close has answered in the program's place the reply goes nowhere, as on a line
// that has closed; the program goes on.
void guplinkTask::writeSabusData(int32_t kind, const gstr& text) { m_answer->send(kind != 0, text); }
