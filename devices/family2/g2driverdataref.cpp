/*
 * Reads the lines that say where a driver object's value lies in a command's reply, and later cuts
 * those bytes out of each matched reply. While the block is read, parseKeyword collects the
 * settings; end fills in the offset and compares the parameters with the command's, and validate
 * judges the outcome. The command may still be undefined then, so resolve binds the named value to
 * a reply element afterwards. locate depends on that binding and gives no value without it.
 */
#include "devices/family2/g2driverdataref.h"

#include "devices/family2/g2command.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialelement.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

// The whole line is read before the parameter is looked up, so a malformed line adds no reference
// to definitions. The name is stored last, once the parameter is known to be DIGITAL (kind 2).
int goffsetParameter::parse(const gstr& value, gparameterTable& definitions) {
    gstr read;
    const char* rest = nullptr;
    if (read.readToken(value.c_str(), &rest, 0) != 2 || read.length() == 0) return gstationObject::badValue;
    // Every item is given: three signed numbers and the unsigned range, each but the last
    // followed by a comma.
    if (gparseInt32Prefix(rest, &rest, add) != 2 || gparseInt32Prefix(rest, &rest, scale) != 2 ||
        gparseInt32Prefix(rest, &rest, bias) != 2 || gparseUInt32Prefix(rest, &rest, minimum) != 2 ||
        gparseUInt32(rest, maximum) != 1 || maximum < minimum)
        return gstationObject::badValue;
    gvalueType* declared = definitions.crossReferenceAs(read, 2);
    if (declared->kind == 0) declared->kind = 2;  // referred to before its declaration
    if (declared->kind != 2) return gstationObject::badValue;
    name.take(read);
    return gstationObject::accepted;
}

// A parameter that is missing or not DIGITAL counts as 0, and that 0 must still pass the range
// check.
int32_t goffsetParameter::valueFor(const jhashParameterValues& values) const {
    const gregisterValue* entry = values.find(name);
    const uint32_t v = entry != nullptr && entry->kind == 2 ? entry->number : 0;
    if (v < minimum || v > maximum) return 0;
    // Unsigned arithmetic makes an overflow wrap, where signed overflow would be undefined. With
    // add -1, scale 4, bias 2 and v 3 the result is (3 - 1) x 4 + 2 = 10.
    return static_cast<int32_t>((v + static_cast<uint32_t>(add)) * static_cast<uint32_t>(scale) +
                                static_cast<uint32_t>(bias));
}

int32_t gsumOffsets(const std::vector<goffsetParameter>& list, const jhashParameterValues& values) {
    uint32_t sum = 0;
    for (const goffsetParameter& p : list) sum += static_cast<uint32_t>(p.valueFor(values));
    return static_cast<int32_t>(sum);
}

// --- the data reference

int g2driverDataRef::parseKeyword(int id, const gstr& text, g2driverObject& owner) {
    switch (id) {
    case keywordData: return readData(text, owner);
    case keywordKey: {
        // A compiled pattern is itself the sign that KEY was given.
        if (key.isCompiled()) return gstationObject::givenTwice;
        const char* after = nullptr;
        return key.parseArgument(text.c_str(), &after, 0) == 1 ? gstationObject::accepted : gstationObject::badValue;
    }
    case keywordOffset: {
        if (offset != offsetUnset) return gstationObject::givenTwice;
        int32_t n = 0;
        // The largest 32-bit number marks an offset not given, so it cannot be accepted as a
        // value.
        if (gparseInt32(text.c_str(), n) != 1 || n == offsetUnset) return gstationObject::badValue;
        offset = n;
        return gstationObject::accepted;
    }
    case keywordOffsetParam: {
        // OFFSET_PARAM may be repeated: each good line adds one entry, and a bad one is dropped
        // with p.
        goffsetParameter p;
        const int result = p.parse(text, owner.parameters);
        if (result == gstationObject::accepted) offsetParameters.push_back(std::move(p));
        return result;
    }
    case keywordParameter: return greadParameterValueLine(parameters, text);
    default: return gstationObject::unknownKeyword;
    }
}

// The command pointer doubles as the sign that DATA was given, so it is set only after both names
// have been read. A refused line can be followed by a correct one.
int g2driverDataRef::readData(const gstr& text, g2driverObject& owner) {
    if (command != nullptr) return gstationObject::givenTwice;
    gstr commandName, read;
    const char* rest = nullptr;
    if (commandName.readToken(text.c_str(), &rest, 0) != 2 || commandName.length() == 0) return gstationObject::badValue;
    if (read.readToken(rest, nullptr, 0) != 1 || read.length() == 0 || owner.owner == nullptr)
        return gstationObject::badValue;
    // The command may come back as a placeholder that is defined further on, which is why the
    // value name is only stored here and looked up in resolve.
    g2driverBlock* found = owner.owner->findCommand(commandName);
    if (found == nullptr) return gstationObject::badValue;
    command = static_cast<g2command*>(found);
    valueName.take(read);
    return gstationObject::accepted;
}


void g2driverDataRef::end() {
    if (offset == offsetUnset) offset = 0;
    if (command == nullptr) return;
    // The reference's parameters are parameters of the command that the command may not
    // declare itself (the device's objects supply them); an internal one, or one of
    // another type than an earlier use recorded, voids the reference.
    jhashIterator it(&parameters);
    gregisterValue* entry = nullptr;
    while (it.get(entry)) {
        gvalueType* declared = command->parameters.find(entry->name);
        if (declared == nullptr) {
            // A local counter takes the reference, so the undefined objects of the station do not
            // grow; the entry is marked defined right here.
            int32_t notCounted = 0;
            declared = static_cast<gvalueType*>(command->parameters.crossReference(entry->name, notCounted));
            declared->scope = 2;
            declared->defined = 1;
            declared->internalState = -1;
        }
        if (declared->internalState == 1) {
            commandVoid = true;
        } else if (declared->kind == 0) {
            declared->kind = entry->kind;
        } else if (declared->kind != entry->kind) {
            commandVoid = true;
        }
    }
}

int g2driverDataRef::validate() const {
    if (command == nullptr || commandVoid) return 0;
    // Without a key or offset parameters the position is the start of the element, so a negative
    // offset would always point before it and never give a value.
    if (!key.isCompiled() && offsetParameters.empty() && offset < 0) return 0;
    return 1;
}

// A null value name means the reference is already bound, so a second call does nothing.
void g2driverDataRef::resolve(g2driverObject& owner) {
    if (command == nullptr || !command->defined || command->crTemplate == nullptr || valueName.isNull()) return;
    g2elementSet& replies = command->crTemplate->responses;
    // Named numbers and texts are searched first, and the named data pieces only when that finds
    // no element.
    const auto* named = static_cast<const g2valueName*>(replies.valueNames.find(valueName));
    if (named != nullptr) element = named->definedBy;
    if (element == nullptr) {
        const auto* data = static_cast<const g2replyDataName*>(command->crTemplate->replyDataNames.find(valueName));
        if (data != nullptr) element = data->definedBy;
    }
    // A name no reply element stores stays an undefined reference, which fails the load.
    if (element == nullptr) replies.valueNames.crossReference(valueName, gundefinedObjects);
    valueName = gstr();
    parameters.addDefaults(command->parameters, &owner.parameters);
}

int g2driverDataRef::locate(const char* window, const g2replyPositions& match, const jhashParameterValues& values,
                            const char*& first, int32_t& count) const {
    if (element == nullptr || window == nullptr) return 0;
    const auto c = static_cast<size_t>(element->ordinal);
    const std::vector<int32_t>& slots = match.positions;
    // slots[0] is where the match starts and slots[c + 1] where element c ends. An element that
    // did not take part has no offset there, and so no value.
    if (c + 1 >= slots.size() || !g2replyPositions::isOffset(slots[c + 1])) return 0;
    const int32_t end = slots[c + 1];
    // Elements skipped before the value take no bytes: it starts where the last element
    // before it that matched ended.
    int32_t start = slots[0];
    // The walk begins at slot c and goes down to 0. For slots 0, 3, skipped, 7 and element 2, the
    // end is 7, slot 2 is passed over and slot 1 gives the start 3.
    for (size_t i = c + 1; i-- > 0;) {
        if (g2replyPositions::isOffset(slots[i])) {
            start = slots[i];
            break;
        }
    }
    if (start < 0 || end < start) return 0;
    int64_t position = start;
    if (key.isCompiled()) {
        const gregex* list[1] = {&key};
        gpatternSearch search;
        // The search covers only the element's own bytes, so a key found elsewhere in the reply
        // does not count.
        if (search.search(list, 1, window + start, end - start, 0, 0) == 0) return 0;
        position = search.position(1) - window;
    }
    // The sum is formed in 64 bits, so a large offset plus large parameter values cannot overflow.
    const int64_t shift = int64_t{offset} + gsumOffsets(offsetParameters, values);
    // The shifted position may not fall before the element. With start 3 and a key position of 5,
    // a shift of -2 is allowed and -3 gives no value.
    if (shift < int64_t{start} - position) return 0;
    position += shift;
    const int64_t n = int64_t{end} - position;
    // A position at or past the end of the element leaves no bytes, which counts as no value and
    // not as an empty one.
    if (n <= 0) return 0;
    // first points into the caller's window without a copy, so it lasts only as long as the window
    // does.
    first = window + position;
    count = static_cast<int32_t>(n);
    return 1;
}
