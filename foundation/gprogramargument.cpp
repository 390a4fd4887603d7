/*
 * Reads and writes a named value whose kind follows from the suffix of its name. identifierKind is
 * the one place that decides the kind, and parse, write and read all switch on its answer, so a
 * new kind needs a branch in each of them. Because the stream carries no kind, write and read must
 * handle the same bytes for the same name.
 */
#include "foundation/gprogramargument.h"

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"

namespace {

// Ids of the station language's words used here (the station keyword table fixes them).
constexpr int keywordFalse = 148;
constexpr int keywordTrue = 444;

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

// Strips at most one suffix, then checks the rest. "A$%" loses its "%" and fails on the "$"; a
// bare "$" leaves nothing and gives 0.
int identifierKind(const gstr& name) {
    int32_t n = name.length();
    const char* s = name.data();
    if (n == 0) return 0;
    int kind = gvalue::kindReal;
    if (s[n - 1] == '$') {
        kind = gvalue::kindString;
        --n;
    } else if (s[n - 1] == '%') {
        kind = gvalue::kindBoolean;
        --n;
    }
    if (n == 0 || !isNameStart(static_cast<unsigned char>(s[0]))) return 0;
    for (int32_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!isNameStart(c) && !gisDigit(c)) return 0;
    }
    return kind;
}

// The old value is cleared first, so a failed call cannot leave it behind under a new name.
int gprogramArgument::parse(const char* text, const char** cursor) {
    value = gvalue();
    const char* p = nullptr;
    // Only 2, a comma after the name, goes on, because a value has to follow.
    if (name.readToken(text, &p, 0) != 2) return 0;

    const char* after = nullptr;
    int result = 0;
    switch (identifierKind(name)) {
    case gvalue::kindString: {
        gstr s;
        result = s.readToken(p, &after, 0);
        if (result != 0) value.setString(std::move(s));
        break;
    }
    case gvalue::kindReal: {
        double x = 0;
        result = gparseRealPrefix(p, &after, x);
        if (result != 0) value.setReal(x);
        break;
    }
    case gvalue::kindBoolean: {
        // Starts as an id that is neither TRUE nor FALSE. Any other keyword is turned into an
        // error below, even though it was read successfully.
        int id = -1;
        result = gparseKeywordIdPrefix(p, &after, id);
        if (result != 0 && id == keywordTrue) value.setBoolean(1);
        else if (result != 0 && id == keywordFalse) value.setBoolean(0);
        else result = 0;
        break;
    }
    default:
        return 0;
    }
    // On failure the caller's cursor stays where it was.
    if (result != 0 && cursor) *cursor = after;
    return result;
}

// Writes a value of the kind the name calls for even when the stored one differs, so the reader
// stays in step with the stream.
void gprogramArgument::write(gstream& stream) const {
    name.writeTo(stream);
    switch (identifierKind(name)) {
    case gvalue::kindString:
        // A value of another kind than its name goes out as a null string rather than
        // as bytes the reader would take for something else.
        (value.kind() == gvalue::kindString ? value.text : gstr::nullString).writeTo(stream);
        break;
    case gvalue::kindReal:
        // A value of another kind goes out as 0, since number.real would not be the member in use.
        stream.writeDouble(value.kind() == gvalue::kindReal ? value.number.real : 0.0);
        break;
    case gvalue::kindBoolean:
        stream.writeByte(value.kind() == gvalue::kindBoolean && value.number.boolean ? 1 : 0);
        break;
    default:
        break;  // the reader refuses the name itself
    }
}

void gprogramArgument::read(gstream& stream) {
    name.readFrom(stream);
    value = gvalue();
    switch (identifierKind(name)) {
    case gvalue::kindString: {
        gstr s;
        s.readFrom(stream);
        value.setString(std::move(s));
        break;
    }
    case gvalue::kindReal: {
        double x = 0;
        stream.readDouble(x);
        value.setReal(x);
        break;
    }
    case gvalue::kindBoolean: {
        uint8_t b = 0;
        stream.readByte(b);
        value.setBoolean(b != 0);
        break;
    }
    default:
        // By now the name has been replaced and the value is empty, so the argument is not left as
        // it was before the call.
        throw fsocketError(fsocketError::protocolError);
    }
}
