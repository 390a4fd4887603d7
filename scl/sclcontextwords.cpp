/*
 * Answers the context words of a program: each evaluator reads its arguments and writes one
 * number, text or flag into result. The values come from the running task, the station's parameter
 * table, the sign-on session or the installed network service. placeOf() turns positions counted
 * from 1 into indexes, while setText() and setFlag() fill in texts and flags. A bad argument is
 * thrown as an sclError carrying that argument's start, so the error points at the argument
 * itself.
 */
#include "scl/sclcontextwords.h"

#include "foundation/gmutex.h"
#include "foundation/gnumformat.h"
#include "registers/gnamedstring.h"
#include "scl/sclarguments.h"
#include "scl/sclerror.h"
#include "scl/sclservices.h"
#include "scl/scltask.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gobjectkind.h"

namespace {

// The place (from 0) that a positive-integer argument (from 1) names.
uint32_t placeOf(sclArgumentList& arguments, size_t i) {
    uint32_t n = 0;
    arguments.values[i].getPositive(n);   // the argument reader has checked the range bit
    // With n left at 0 this would wrap to 4294967295, so the callers depend on the reader having
    // refused 0 and negative numbers.
    return n - 1;
}

// The text is copied before the move, so the task's own string stays untouched.
void setText(gvalue& result, const gstr& text) {
    gstr copy;
    copy.assignFrom(text);   // a null text stays null
    result.setString(std::move(copy));
}

void setFlag(gvalue& result, bool on) {
    // A result that still holds a string is first made the number 0, so setBoolean() is not called
    // on a string.
    if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
    result.setBoolean(on ? 1 : 0);
}

// The current text of the station's parameter that the first argument names, or error 90.
gstr parameterValue(sclArgumentList& arguments) {
    gdatabaseObject* found = gobjectKind::parameter().table.find(arguments.values[0].text);
    if (!found) throw sclError(arguments.starts[0], sclErrorUnknownParameter);
    gstr text;
    static_cast<gnamedString*>(found)->get(text);
    return text;
}

}  // namespace

namespace sclContextWords {

void bufferByte(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& buffer = task.getBuffer();
    uint32_t place = placeOf(arguments, 0);
    // BUFFER(3) on a buffer of 3 bytes gives place 2 and reads the last byte; BUFFER(4) gives
    // place 3 and yields -1, which no byte can equal. The cast to uint8_t keeps bytes above 127
    // positive.
    sclSetReal(result, place < static_cast<uint32_t>(buffer.length()) ? static_cast<uint8_t>(buffer[static_cast<int32_t>(place)])
                                                                        : -1.0);
}

void bufferText(sclTask& task, gvalue& result, sclArgumentList&, const char*) { setText(result, task.getBuffer()); }
void triggerName(sclTask& task, gvalue& result, sclArgumentList&, const char*) { setText(result, task.getTriggerName()); }
void triggerDriverName(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    setText(result, task.getTriggerDriverName());
}
void triggerMessageName(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    setText(result, task.getTriggerMessageName());
}
void requestParameter(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    setText(result, task.getRtsParameter(static_cast<int32_t>(placeOf(arguments, 0))));
}

void parameterNumber(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr text = parameterValue(arguments);
    // A text that is no number reads as what the reader took of it (0 for none).
    static const gnumFormat format(0, '.');
    double number = 0;
    format.parse(text.c_str(), nullptr, number);
    sclSetReal(result, number);
}

void parameterText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr text = parameterValue(arguments);
    result.setString(std::move(text));
}

void parameterOn(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    static const gstr on("ON");
    // The whole text must be ON, in either letter case; another text, such as ONE, gives 0 without
    // an error.
    setFlag(result, parameterValue(arguments).compareNoCase(on) == 0);
}

void programName(sclTask& task, gvalue& result, sclArgumentList&, const char*) { setText(result, task.getProgramName()); }

void userName(sclTask&, gvalue& result, sclArgumentList&, const char*) {
    gstr name;
    {
        // The name is copied under the session's mutex, so a sign-on that holds it cannot change
        // the name halfway.
        gmutexLock hold(gsecuritySession().mutex(), gtimeout::infinite);
        name.assignFrom(gsecuritySession().current.name);
    }
    if (name.isNull()) name.assignFrom(gstr::emptyString);
    result.setString(std::move(name));
}

void userLevel(sclTask&, gvalue& result, sclArgumentList&, const char*) {
    gsignOnSession& session = gsecuritySession();
    int32_t level = 0;
    {
        gmutexLock hold(session.mutex(), gtimeout::infinite);
        // The stored level is one higher than the word reports: 4 gives 3. Stored level 1 and
        // nobody signed on both give 0.
        if (session.current.name.length() > 0) level = session.current.level - 1;
    }
    sclSetReal(result, level);
}

void userPrivilege(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gsignOnSession& session = gsecuritySession();
    uint32_t place = placeOf(arguments, 0);
    // place counts from 0, so the program's highest valid number is count, and count + 1 is
    // refused.
    if (place >= static_cast<uint32_t>(gclearanceLevels::count)) throw sclError(arguments.starts[0], sclErrorIllegalValue);
    setFlag(result, gmayLocally(session, static_cast<int>(place)) != 0);
}

void networkUp(sclTask&, gvalue& result, sclArgumentList&, const char*) {
    sclNetworkServer* network = gsclServices::installed().network;
    setFlag(result, network != nullptr && network->isRunning());
}

}  // namespace sclContextWords
