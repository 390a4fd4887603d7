/*
 * Collects the lines of one CR_TEMPLATE block and checks that they describe a usable exchange.
 * parseKeyword sorts each line into a setting, a parameter, an error code value or a new element,
 * which is made with a scope pointing back at the tables here and becomes the child. end fills in
 * a missing delay, and validate relies on that zero to refuse a reply window without a time-out.
 */
#include "devices/family2/g2crtemplate.h"

#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

g2driverBlock* makeTemplate() { return new g2crTemplate; }

}  // namespace

int greadElementKind(const gstr& value, int& id) { return gparseKeywordId(value.c_str(), id) == 1 ? 1 : 0; }

g2crTemplate::g2crTemplate() = default;
g2crTemplate::~g2crTemplate() = default;

void g2crTemplate::installKind() { ginstallDriverBlockFactory(g2driverBlockKind::commandTemplate, &makeTemplate); }

g2elementScope g2crTemplate::elementScope() {
    g2elementScope scope;
    scope.driverParameters = owner != nullptr ? &owner->parameters : nullptr;
    scope.templateParameters = &parameters;
    scope.dataNames = &dataNames;
    scope.allowData = true;
    scope.driver = owner;
    return scope;
}

// Takes the command scope and withdraws its DATA placeholders, as reply elements deliver data
// through replyDataNames instead. Value names come from the given list, so the response and error
// lists keep theirs apart.
g2replyScope g2crTemplate::replyScope(g2elementSet& set) {
    g2replyScope scope;
    scope.parameters = elementScope();
    scope.parameters.dataNames = nullptr;
    scope.parameters.allowData = false;
    scope.valueNames = &set.valueNames;
    scope.errorCodes = owner != nullptr ? &owner->errorCodes : nullptr;
    scope.errorList = set.errorList;
    // Only the response list delivers data by name.
    if (!set.errorList) scope.dataNames = &replyDataNames;
    return scope;
}

int g2crTemplate::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBufferSize: return readCountItem(window, value, 1);
    case keywordDelay: {
        // Infinite stands for "not given", so an explicit infinite delay is refused; accepted, it
        // would let a second DELAY line through.
        if (!(delay == gtimeout::infinite)) return givenTwice;
        gtimeout read;
        if (read.parse(value.c_str()) != 1 || read == gtimeout::infinite) return badValue;
        delay = read;
        return accepted;
    }
    case keywordCommandElement: return addCommandElement(value);
    case keywordResponseElement: return addReplyElement(responses, value);
    case keywordErrorElement: return addReplyElement(errors, value);
    case keywordErrorCode: return addErrorCodeValue(value);
    case keywordParameter: return parameters.parseDefinition(value, 1, 0);
    default: return g2driverBlock::parseKeyword(id, value);
    }
}

int g2crTemplate::addCommandElement(const gstr& value) {
    int kind = -1;
    if (!greadElementKind(value, kind)) return badValue;
    std::unique_ptr<gcommandElement> made = gcreateCommandElement(kind, elementScope());
    if (!made) return badValue;
    child = made.get();
    commandElements.push_back(std::move(made));
    return accepted;
}

int g2crTemplate::addReplyElement(g2elementSet& set, const gstr& value) {
    int kind = -1;
    if (!greadElementKind(value, kind) || owner == nullptr) return badValue;
    // count() is taken before the push, so it is the new element's ordinal: 0 for the first, 2 for
    // the third.
    std::unique_ptr<g2serialElement> made = gcreateSerialElement(kind, replyScope(set), set.count());
    if (!made) return badValue;
    // The raw pointer stays good when the list grows, because only the owning pointers move.
    child = made.get();
    set.elements.push_back(std::move(made));
    return accepted;
}

int g2crTemplate::addErrorCodeValue(const gstr& value) {
    gstr name;
    const char* rest = nullptr;
    if (name.readToken(value.c_str(), &rest, 0) != 2 || name.length() == 0 || owner == nullptr) return badValue;
    if (findErrorCodeValue(name) != nullptr) return givenTwice;
    g2errorCodeValue entry;
    int word = -1;
    if (gparseKeywordIdPrefix(rest, &rest, word) != 2) return badValue;
    if (word == keywordNumericalValue) {
        entry.kind = g2errorCode::kindNumber;
        if (gparseUInt32(rest, entry.number) != 1) return badValue;
    } else if (word == keywordStringValue) {
        entry.kind = g2errorCode::kindText;
        if (entry.text.readToken(rest, nullptr, 0) != 1) return badValue;
        if (entry.text.isNull()) entry.text.assign("", 0);
    } else {
        return badValue;
    }
    // A reference: the driver's own ERROR_CODE line may come later and defines the code.
    auto* code = static_cast<g2errorCode*>(owner->errorCodes.crossReference(name, gundefinedObjects));
    // A code of still unknown kind takes the kind given here; otherwise the two must agree.
    if (code->kind == g2errorCode::kindUnknown) {
        code->kind = entry.kind;
    } else if (code->kind != entry.kind) {
        return badValue;
    }
    // The value is kept twice: in presetErrorCodes for starting an exchange, and in
    // errorCodeValues for lookup by name. name is copied first because entry takes it afterwards.
    g2errorValue preset;
    preset.kind = entry.kind;
    preset.number = entry.number;
    preset.text.assignFrom(entry.text);
    gstr presetName;
    presetName.assignFrom(name);
    presetErrorCodes.emplace_back(std::move(presetName), std::move(preset));
    entry.name.take(name);
    errorCodeValues.push_back(std::move(entry));
    return accepted;
}

// The result points into errorCodeValues, so it must not be kept across another ERROR_CODE line,
// which may move the entries.
const g2errorCodeValue* g2crTemplate::findErrorCodeValue(const gstr& name) const {
    for (const g2errorCodeValue& entry : errorCodeValues)
        if (entry.name.compareNoCase(name) == 0) return &entry;
    return nullptr;
}

void g2crTemplate::end() {
    if (delay == gtimeout::infinite) delay = gtimeout(0);
    g2driverBlock::end();
}

// With BUFFER_SIZE 20, a non-zero DELAY and at least one reply element are required. With no
// BUFFER_SIZE, a reply element is refused, which leaves templates that only send.
int g2crTemplate::validate() {
    const bool replies = responses.count() > 0 || errors.count() > 0;
    if (window > 0) {
        if (delay.milliseconds() == 0 || !replies) return 0;
    } else if (replies) {
        return 0;
    }
    if (errors.count() == 0 && !errorCodeValues.empty()) return 0;
    return g2driverBlock::validate();
}
