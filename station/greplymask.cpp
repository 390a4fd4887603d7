#include "station/greplymask.h"

#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

gdatabaseObject* makeReplyMask() { return new greplyMask; }

// One pattern argument that must be the whole value. A pattern followed by more values is
// refused and dropped, so that the field stays unset as it was.
int readPattern(gregex& field, const gstr& value, int bracesOrdinary) {
    if (field.isCompiled()) return gstationObject::givenTwice;
    const char* after = nullptr;
    const int result = field.parseArgument(value.c_str(), &after, bracesOrdinary);
    if (result == 1) return gstationObject::accepted;
    field.clear();
    return gstationObject::badValue;
}

}  // namespace

void greplyMask::installKind() { gobjectKind::mask().setFactory(&makeReplyMask); }

gobjectKind* greplyMask::getKind() const { return &gobjectKind::mask(); }

int greplyMask::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordPrefix: return readPattern(prefix, value, 0);
    case keywordPattern: return readPattern(pattern, value, 1);
    case keywordPattern2: return readPattern(pattern, value, 0);
    case keywordSuffix: return readPattern(suffix, value, 0);
    case keywordErrorPattern: return readPattern(errorPattern, value, 1);
    case keywordErrorPattern2: return readPattern(errorPattern, value, 0);
    case keywordTimeout: {
        if (timeout != gtimeout::infinite) return givenTwice;
        gtimeout t;
        if (t.parse(value.c_str()) != 1 || t.milliseconds() == 0) return badValue;
        timeout = t;
        return accepted;
    }
    case keywordBufferSize: {
        if (bufferSize != 0) return givenTwice;
        int32_t n = 0;
        // Every step that reads this reply keeps a buffer of this size: a size no reply
        // needs would take the memory of the whole machine.
        if (gparseInt32(value.c_str(), n) != 1 || n <= 0 || n > maximumBufferSize) return badValue;
        bufferSize = n;
        return accepted;
    }
    default:
        return gdatabaseObject::parseKeyword(id, value);
    }
}

int greplyMask::validate() {
    return pattern.isCompiled() && bufferSize != 0 && timeout != gtimeout::infinite ? 1 : 0;
}

int gmaskReference::parse(const gstr& value, const char** end, int isMessage) {
    mode = isMessage ? modeMessage : modeResponse;

    const char* p = nullptr;
    if (name.readToken(value.c_str(), &p, 0) != 2) return 0;

    gstr maskName;
    const char* afterMask = nullptr;
    const int maskResult = maskName.readToken(p, &afterMask, 0);
    if (maskResult == 0) return 0;
    greplyMask::installKind();  // the table must be able to make the placeholder
    mask = dynamic_cast<greplyMask*>(gobjectKind::mask().table.crossReference(maskName, gundefinedObjects));
    if (!mask) return 0;

    if (isMessage && maskResult == 2) {
        const char* afterText = nullptr;
        const int textResult = text.readToken(afterMask, &afterText, 0);
        if (textResult != 0 && end) *end = afterText;
        return textResult;
    }
    if (end) *end = afterMask;
    return maskResult;
}
