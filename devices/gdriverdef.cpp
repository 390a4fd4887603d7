/*
 * Turns the lines of a driver definition into items to send and items to receive, and runs the
 * responses and commands of the devices built on it. Enabling a command raises the count of its
 * response, which tells its readers when the first command comes and the last one goes. A received
 * frame is handed to each reader in a list that may belong to the same device on another port. The
 * patterns that frame a reply come from its mask or, failing that, from the driver.
 */
#include "devices/gdriverdef.h"

#include <stdexcept>

#include "devices/gdriverpolled.h"
#include "devices/gresponseref.h"
#include "devices/jserialport.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/greplymask.h"

namespace {

gdatabaseObject* makeDriverDefinition() { return new gdriverDefinition; }

}  // namespace

// --- gdriverDefinition

gdriverDefinition::gdriverDefinition() = default;
gdriverDefinition::~gdriverDefinition() = default;

void gdriverDefinition::installKind() { gobjectKind::driver().setFactory(&makeDriverDefinition); }

gobjectKind* gdriverDefinition::getKind() const { return &gobjectKind::driver(); }

// A compiled field counts as given. A pattern that fails is cleared, so that it does not block a
// later correct line.
int gdriverDefinition::readExpression(gregex& field, const gstr& value, int bracesOrdinary) {
    if (field.isCompiled()) return givenTwice;
    const char* after = nullptr;
    if (field.parseArgument(value.c_str(), &after, bracesOrdinary) != 1) {
        field.clear();
        return badValue;
    }
    return accepted;
}

int gdriverDefinition::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordCommand: return parseSendItem(value, gdriverSendItem::command);
    case keywordReply: return parseSendItem(value, gdriverSendItem::reply);
    case keywordResponse: return parseAnswerItem(value, gdriverAnswerItem::response);
    case keywordMessage: return parseAnswerItem(value, gdriverAnswerItem::message);
    case keywordPrefix: return readExpression(prefix, value, 0);
    case keywordSuffix: return readExpression(suffix, value, 0);
    case keywordErrorPattern: return readExpression(errorPattern, value, 1);
    // Both error pattern keywords fill the same field, so a definition can give only one of them;
    // they differ in whether braces are ordinary characters.
    case keywordErrorPattern2: return readExpression(errorPattern, value, 0);
    case keywordDelay: {
        // Infinite stands for a delay not given yet, which is why it is refused as a value; end()
        // turns it into 0.
        if (!(delay == gtimeout::infinite)) return givenTwice;
        gtimeout parsed;
        if (parsed.parse(value.c_str()) != 1 || parsed == gtimeout::infinite) return badValue;
        delay = parsed;
        return accepted;
    }
    default: return gdatabaseObject::parseKeyword(id, value);
    }
}

// readToken gives 2 when more follows, 1 for the last token and 0 for a bad one. COMMAND readN,
// "N?\r", n gives 2, 2 and 1. A REPLY has no third token, and the response name is kept as text.
int gdriverDefinition::parseSendItem(const gstr& value, int32_t kind) {
    auto item = std::make_unique<gdriverSendItem>();
    item->kind = kind;
    const char* p = nullptr;
    if (item->name.readToken(value.c_str(), &p, 0) != 2) return badValue;
    gstr text;
    const char* q = nullptr;
    const int textResult = text.readToken(p, &q, 0);
    if (textResult == 0) return badValue;
    if (textResult == 2) {
        if (kind != gdriverSendItem::command) return badValue;
        const char* r = nullptr;
        if (item->responseName.readToken(q, &r, 0) != 1 || item->responseName.length() == 0) return badValue;
    }
    // Commands and replies share one set of names, so a REPLY cannot repeat a COMMAND's name. The
    // name is entered after the other checks, so a refused line does not occupy it.
    if (!sendNames.emplace(item->name.view()).second) return badValue;
    gsendRow row;
    row.strings.push_back(std::move(text));
    row.delays.push_back(gsendSequence::noPause);
    item->bytes.build(row);
    sendItems.push_back(std::move(item));
    return accepted;
}

int gdriverDefinition::parseAnswerItem(const gstr& value, int32_t kind) {
    gmaskReference reference;
    const char* after = nullptr;
    if (reference.parse(value, &after, kind == gdriverAnswerItem::message ? 1 : 0) != 1 || reference.mask == nullptr)
        return badValue;
    // Null text means the message names no reply and is accepted; text that is given but empty is
    // refused.
    if (kind == gdriverAnswerItem::message && !reference.text.isNull() && reference.text.length() == 0)
        return badValue;
    if (!answerNames.emplace(reference.name.view()).second) return badValue;
    auto item = std::make_unique<gdriverAnswerItem>();
    item->name.take(reference.name);
    item->kind = kind;
    item->mask = reference.mask;
    if (kind == gdriverAnswerItem::message) item->replyName.take(reference.text);
    answerItems.push_back(std::move(item));
    return accepted;
}

void gdriverDefinition::end() {
    if (delay == gtimeout::infinite) delay = gtimeout(0);
    gdatabaseObject::end();
}

// --- gdriverResponse

int gdriverResponse::isActive() const {
    // A message comes unasked, so it needs no enabled command; a response does.
    if (kind != message && enabledCommandCount.load() <= 0) return 0;
    if (device == nullptr || !device->enabled.load()) return 0;
    return enabled.load() ? 1 : 0;
}

void gdriverResponse::notifyRefs(bool inactive) {
    // Passes only when the present state is the opposite of the one announced. Callers therefore
    // notify before they change the count or the flag: when the last command goes, the count is
    // still 1 here and the readers are told, while after the decrement the call would return at
    // once.
    if (inactive != (isActive() != 0)) return;
    for (gresponseRef* ref = readers; ref != nullptr; ref = ref->next) ref->setResponseInactive(inactive);
}

void gdriverResponse::addCommand() {
    if (kind == message) return;
    if (enabledCommandCount.load() == 0) notifyRefs(false);
    ++enabledCommandCount;
}

void gdriverResponse::removeCommand() {
    if (kind == message) return;
    const int32_t count = enabledCommandCount.load();
    // Each removal needs an earlier addCommand. The throw comes before any change, so the count
    // cannot fall below 0.
    if (count == 0) throw std::logic_error("no enabled commands in gdriverResponse::removeCommand()");
    if (count == 1) notifyRefs(true);
    --enabledCommandCount;
}

void gdriverResponse::setEnabled(int32_t flag) {
    flag = flag ? 1 : 0;
    // Only messages are switched by this flag; a response follows the count of its commands.
    if (kind == response || flag == enabled.load()) return;
    notifyRefs(!flag);
    enabled.store(flag);
}

gresponseRef* gdriverResponse::firstRef() {
    // Found once and then kept, but the list is read from the linked response each time, so
    // readers added to it later are seen too.
    if (linked != nullptr) return linked->readers;
    // Nothing is stored on this path, so the search is repeated at the next frame, for instance
    // once the port is open.
    if (port == nullptr || port->isClosed() || port->portReference() == nullptr) return readers;
    jhashDatabaseNode* other = device != nullptr ? port->portReference()->devices(gdriverFamily::first).find(device->name) : nullptr;
    auto* otherDevice = dynamic_cast<gdriverPolled*>(other);
    if (otherDevice == nullptr) return readers;
    auto* same = static_cast<gdriverResponse*>(otherDevice->responses->find(name));
    // When the other device has no response of this name, the link points to this one, which ends
    // the search for good.
    linked = same != nullptr ? same : this;
    return linked->readers;
}

void gdriverResponse::distribute(const char* frame, int32_t length) {
    for (gresponseRef* ref = firstRef(); ref != nullptr; ref = ref->next) ref->onResponse(frame, length);
}

void gdriverResponse::invalidateRefs() {
    // Takes the same route as distribute, so the readers that get the frames are the ones made
    // invalid.
    for (gresponseRef* ref = firstRef(); ref != nullptr; ref = ref->next) ref->invalidate();
}

const gregex* gdriverResponse::prefixExpression() const {
    // The mask's own prefix wins over the driver's; null means that neither has one.
    if (mask != nullptr && mask->prefix.isCompiled()) return &mask->prefix;
    if (device != nullptr && device->driver != nullptr && device->driver->prefix.isCompiled())
        return &device->driver->prefix;
    return nullptr;
}

const gregex* gdriverResponse::suffixExpression() const {
    if (mask != nullptr && mask->suffix.isCompiled()) return &mask->suffix;
    if (device != nullptr && device->driver != nullptr && device->driver->suffix.isCompiled())
        return &device->driver->suffix;
    return nullptr;
}

const gregex* gdriverResponse::errorExpression(int flag) const {
    if (mask != nullptr && mask->errorPattern.isCompiled()) return &mask->errorPattern;
    if (device != nullptr && device->driver != nullptr && (device->driver->errorPattern.isCompiled() || flag))
        return device->driver->errorPattern.isCompiled() ? &device->driver->errorPattern : nullptr;
    return nullptr;
}

// --- gdriverCommandDef

void gdriverCommandDef::setEnabled(int32_t flag) {
    flag = flag ? 1 : 0;
    // An unchanged flag must stop here, or a repeated enable would count the command twice and a
    // repeated disable would make removeCommand throw.
    if (flag == enabled.load()) return;
    if (response != nullptr) {
        if (flag) {
            response->addCommand();
        } else {
            response->removeCommand();
        }
    }
    enabled.store(flag);
    // Woken after the flag is stored, so the port finds the command enabled; disabling needs no
    // wake.
    if (flag && device != nullptr && device->port != nullptr) device->port->wake(1);
}
