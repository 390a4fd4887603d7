#include "uplink/guplinkrequest.h"

#include <cstdio>
#include <iterator>

#include "platform/sync.h"
#include "scl/sclthreadtask.h"
#include "security/gclearancelevels.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "uplink/guplinkanswer.h"
#include "uplink/guplinkdataelements.h"
#include "uplink/guplinkframe.h"
#include "uplink/guplinkport.h"
#include "uplink/guplinktask.h"

namespace guplinkRefusal {
gstr parameter(int32_t number) {
    constexpr int32_t highest = 99;
    char text[16];
    std::snprintf(text, sizeof text, "PRM%02d", static_cast<int>(number > highest ? highest : number));
    return gstr(text);
}
}  // namespace guplinkRefusal

// --- QUERY

int guplinkQuery::parseKeyword(int id, const gstr& value) {
    if (id == keywordData) return elements.parseData(*this, value, guplinkCreateDataElement);
    return gstationObject::parseKeyword(id, value);
}

int guplinkQuery::compose(const gstr& request, int32_t position, gstr& text) const {
    if (position < request.length()) return 0;
    text.assign("", 0);
    elements.compose(text);
    return 1;
}

void guplinkQuery::run(guplinkPort& port, const gstr& request, int32_t position) {
    gstr text;
    if (!compose(request, position, text)) {
        port.sendResponse(false, owner.opcode, gstr(guplinkRefusal::format));
        return;
    }
    port.sendResponse(true, owner.opcode, text);
}

// --- COMMAND

int guplinkCommand::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordProgram:
        if (reference.program != nullptr || referenceOpened) return givenTwice;
        if (value.length() == 0) {
            // The program and its arguments follow as a block of their own.
            referenceOpened = true;
            child = &reference;
            return accepted;
        }
        return gbindProgramName(value, reference.program);
    case keywordParameter: {
        int type = -1;
        if (gparseKeywordId(value.c_str(), type) != 1) return badValue;
        std::unique_ptr<gprocessorParameter> definition = createParameterDefinition(type);
        if (!definition) return badValue;
        child = definition.get();
        definitions.push_back(std::move(definition));
        return accepted;
    }
    default: return gstationObject::parseKeyword(id, value);
    }
}

void guplinkCommand::run(guplinkPort& port, const gstr& request, int32_t position) {
    const char letter = owner.opcode;
    gprogramReference program;
    if (!sclThreadTask::canStart() || !reference.makeReference(program)) {
        port.sendResponse(false, letter, gstr(guplinkRefusal::operation));
        return;
    }
    auto answer = std::make_shared<guplinkAnswer>(port, letter);
    auto task = std::make_unique<guplinkTask>(program, gstr(owner.name.view()), answer);
    // The pieces are numbered on from the REQUEST's own parameters.
    int32_t number = static_cast<int32_t>(owner.parameters.size()) + 1;
    for (const auto& definition : definitions) {
        if (!definition->decode(*task, request.c_str(), request.length(), position, number)) {
            port.sendResponse(false, request[0], guplinkRefusal::parameter(number));
            return;
        }
    }
    if (position < request.length()) {
        port.sendResponse(false, letter, gstr(guplinkRefusal::format));
        return;
    }
    // A program run from the uplink always needs the Control clearance of the port's user,
    // whatever the program's SHOW_ALWAYS says: that setting is about operators at screens.
    if (!gmayFromUplink(gsecuritySession(), port.user(), gclearanceLevels::control)) {
        port.sendResponse(false, letter, gstr(guplinkRefusal::user));
        return;
    }
    platform::Waitable* const controlsStop = task->stopSignal();
    if (!sclThreadTask::start(task.release())) {
        port.sendResponse(false, letter, gstr(guplinkRefusal::operation));
        return;
    }
    // The program answers itself. The wait ends with the program's end, not its answer: the
    // port takes no further request while its program runs, so two commands never run side
    // by side against the same devices. It also ends when the port or the station closes or
    // the controls stop, so that neither waits for a program that hangs; a request cut
    // short that way is refused in the program's place unless the program answered first.
    platform::Waitable* const wakes[] = {&answer->ended().handle(), &port.stopSignal(), controlsStop,
                                         &uplinkStationClosingSignal()};
    for (;;) {
        const platform::WaitResult woke = platform::waitForAny(wakes, std::size(wakes), uplinkWaitSliceMs);
        if (port.stopping() || !uplinkStationIsOpen() || !sclThreadTask::canStart()) {
            answer->send(false, guplinkTask::cutShortText());
            return;
        }
        if (woke.status == platform::WaitStatus::signalled && woke.index == 0) return;
    }
}

// --- REQUEST

gobjectKind* guplinkRequest::getKind() const { return &gobjectKind::request(); }

int guplinkRequest::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordOpcode: {
        if (opcode != 0) return givenTwice;
        gstr token;
        const char* after = nullptr;
        if (token.readToken(value.c_str(), &after, 0) != 1 || token.length() != 1) return badValue;
        const char c = token[0];
        if (!guplinkFrame::isPrintable(c) || c == 'U' || c == 'A') return badValue;
        opcode = c;
        return accepted;
    }
    case keywordParameters: {
        if (!parameters.empty()) return givenTwice;
        std::vector<gstr> read;
        const char* cursor = value.c_str();
        for (;;) {
            gstr token;
            const char* after = nullptr;
            const int result = token.readToken(cursor, &after, 0);
            if (result == 0 || token.length() == 0) return badValue;
            read.push_back(std::move(token));
            if (result == 1) break;
            cursor = after;
        }
        parameters = std::move(read);
        return accepted;
    }
    case keywordType: {
        int kind = -1;
        if (gparseKeywordId(value.c_str(), kind) != 1) return badValue;
        if (kind == keywordCommand) action = std::make_unique<guplinkCommand>(*this);
        else if (kind == keywordQuery) action = std::make_unique<guplinkQuery>(*this);
        else return badValue;
        child = action.get();
        return accepted;
    }
    default: return gdatabaseObject::parseKeyword(id, value);
    }
}

int guplinkRequest::match(const gstr& request, int32_t& position) const {
    for (size_t i = 0; i < parameters.size(); ++i) {
        const gstr& p = parameters[i];
        if (request.length() - position < p.length() ||
            request.view().substr(static_cast<size_t>(position), static_cast<size_t>(p.length())) != p.view()) {
            position = static_cast<int32_t>(i);
            return 0;
        }
        position += p.length();
    }
    return 1;
}

void guplinkRequestInstallKind() {
    gobjectKind::request().setFactory([]() -> gdatabaseObject* { return new guplinkRequest; });
}
