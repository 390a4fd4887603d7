/*
 * Reads COMMAND blocks with their DATA blocks, and answers what a command and its template
 * together give an exchange. Parsing stores the command's own values and a reference to the
 * template; end then compares the parameter values with the template's declarations, and validate
 * refuses a command left without a template. The look-ups fall back to the template when they are
 * called, so nothing of it is copied into the command.
 */
#include "devices/family2/g2command.h"

#include "devices/family2/gparametervalues.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

g2driverBlock* makeCommand() { return new g2command; }

// One non-empty name that ends the value: 1, else 0.
int readName(const gstr& value, gstr& name) {
    return name.readToken(value.c_str(), nullptr, 0) == 1 && name.length() > 0 ? 1 : 0;
}

}  // namespace

// --- DATA blocks

int g2dataBlock::parseKeyword(int id, const gstr& value) {
    if (id != keywordCommandElement) return gstationObject::parseKeyword(id, value);
    int kind = -1;
    if (!greadElementKind(value, kind) || command == nullptr) return badValue;
    g2elementScope scope;
    scope.commandParameters = &command->parameters;
    scope.driver = command->owner;
    std::unique_ptr<gcommandElement> made = gcreateCommandElement(kind, scope);
    if (!made) return badValue;
    // The pointer is taken before the move, which leaves made empty; from then on the list owns
    // the element and child only refers to it.
    child = made.get();
    elements.push_back(std::move(made));
    return accepted;
}

// --- the command

g2command::g2command() = default;
g2command::~g2command() = default;

void g2command::installKind() { ginstallDriverBlockFactory(g2driverBlockKind::command, &makeCommand); }

int g2command::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordCrTemplate: return nameTemplate(value);
    case keywordTimeout: return readTimeout(value);
    case keywordBufferSize: return readCountItem(window, value, 1);
    // RETRIES 0 is refused, which keeps 0 free to mean that the device's count applies.
    case keywordRetries: return readCountItem(retries, value, 1);
    case keywordParameter: return parameters.parseDefinition(value, 2, 0);
    case keywordInternalParam: return parameters.parseDefinition(value, 2, 1);
    case keywordTemplateParam: return greadParameterValueLine(templateValues, value);
    case keywordData: return openDataBlock(value);
    default: return g2driverBlock::parseKeyword(id, value);
    }
}

int g2command::nameTemplate(const gstr& value) {
    if (templateGiven) return givenTwice;
    gstr name;
    if (!readName(value, name) || owner == nullptr) return badValue;
    // The template may be defined further down. The reference is then filled in by its CR_TEMPLATE
    // block, and if none follows the load ends with an undefined name.
    g2driverBlock* found = owner->findTemplate(name);
    if (found == nullptr) return badValue;
    crTemplate = static_cast<g2crTemplate*>(found);
    templateGiven = true;
    return accepted;
}

int g2command::readTimeout(const gstr& value) {
    if (!(timeout == gtimeout::infinite)) return givenTwice;
    gtimeout read;
    // Infinite marks a time-out not given, so it is refused as a value: once stored, it would let
    // the template's delay apply and a second TIMEOUT line pass.
    if (read.parse(value.c_str()) != 1 || read == gtimeout::infinite || read.milliseconds() == 0) return badValue;
    timeout = read;
    return accepted;
}


int g2command::openDataBlock(const gstr& value) {
    gstr name;
    if (!readName(value, name)) return badValue;
    g2dataBlock* existing = dataBlocks.find(name);
    // A block counts as defined only after its END, so a node that is merely referenced can still
    // be filled in here.
    if (existing != nullptr && existing->defined) return givenTwice;
    --gundefinedObjects;  // a definition balances the count its look-up may add
    auto* block = static_cast<g2dataBlock*>(dataBlocks.crossReference(name, gundefinedObjects));
    block->command = this;
    child = block;
    return accepted;
}

void g2command::end() {
    // Each value declares, or must agree with, the type of the template's parameter; a
    // parameter the template never declares stays an undefined reference.
    if (crTemplate != nullptr && !gdeclareValueTypes(templateValues, crTemplate->parameters, 1)) {
        // Dropping the template is how a type mismatch is reported: validate, which runs after
        // end, then returns 0 and the loader refuses the command at its END line.
        crTemplate = nullptr;
        return;
    }
    g2driverBlock::end();
}

int g2command::validate() { return crTemplate != nullptr ? g2driverBlock::validate() : 0; }

int32_t g2command::bufferSize() const { return window > 0 ? window : -1; }

// Only the command's own time-out, infinite when none was given. The shape's function of the same
// name returns replyDeadline instead, which falls back to the template.
gtimeout g2command::replyTime() const { return timeout; }

int32_t g2command::windowSize() const {
    if (window > 0) return window;
    return crTemplate != nullptr ? crTemplate->window : 0;
}

gtimeout g2command::replyDeadline() const {
    if (!(timeout == gtimeout::infinite)) return timeout;
    return crTemplate != nullptr ? crTemplate->delay : gtimeout::infinite;
}

const gcommandElementList* g2command::dataBlock(const gstr& name) const {
    const g2dataBlock* block = dataBlocks.find(name);
    return block != nullptr && block->defined ? &block->elements : nullptr;
}

// --- the exchange's shape

namespace {

// The shape returns its lists by reference, so a command without a template needs empty lists that
// outlive the call.
const gcommandElementList s_noCommandElements;
const g2elementList s_noReplyElements;
const std::vector<std::pair<gstr, g2errorValue>> s_noPresets;

}  // namespace

const gcommandElementList& g2command::exchangeShape::commandElements() const {
    return m_owner.crTemplate != nullptr ? m_owner.crTemplate->commandElements : s_noCommandElements;
}

const g2elementList& g2command::exchangeShape::responseElements() const {
    return m_owner.crTemplate != nullptr ? m_owner.crTemplate->responses.elements : s_noReplyElements;
}

const g2elementList& g2command::exchangeShape::errorElements() const {
    return m_owner.crTemplate != nullptr ? m_owner.crTemplate->errors.elements : s_noReplyElements;
}

const std::vector<std::pair<gstr, g2errorValue>>& g2command::exchangeShape::presetErrorCodes() const {
    return m_owner.crTemplate != nullptr ? m_owner.crTemplate->presetErrorCodes : s_noPresets;
}

// The template's delay even when the command has its own TIMEOUT. Without a template this gives 0,
// where replyDeadline gives infinite.
gtimeout g2command::exchangeShape::templateDelay() const {
    return m_owner.crTemplate != nullptr ? m_owner.crTemplate->delay : gtimeout(0);
}

const gregisterValue* g2command::exchangeShape::templateValue(const gstr& name) const {
    return m_owner.templateValues.find(name);
}
