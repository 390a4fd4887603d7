/*
 * Reads the lines of PARAMETER blocks into typed definitions and later uses them to turn pieces of
 * a byte buffer into variables of a task. createParameterDefinition makes the object, parseKeyword
 * takes its lines and hands ids it does not know to the base class, and end fills in the number
 * defaults, so decode has to come after END. The decoders share one rule: they check that the
 * piece fits before they set a variable or move position, and a refusal returns 0 with position
 * and count untouched.
 */
#include "scl/gprocessorparameter.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/gnumformat.h"
#include "foundation/gprogramargument.h"
#include "scl/sclstringparameter.h"
#include "scl/scltask.h"
#include "station/gkeywordids.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A real given once (FACTOR, OFFSET): finite, the field unset (infinite) until then.
int readFiniteOnce(double& field, const gstr& value) {
    if (field != gnumberParameter::unset) return gstationObject::givenTwice;
    double read = 0;
    // Infinity must be refused here because it is the mark for "not given": storing it would let a
    // second line pass the check above.
    if (gparseReal(value.c_str(), read) != 1 || !std::isfinite(read)) return gstationObject::badValue;
    field = read;
    return gstationObject::accepted;
}

// One text of a TRUE, FALSE or STRING line (an empty text is kept as one).
int readText(gstr& out, const gstr& value) {
    gstr text;
    const char* after = nullptr;
    if (text.readToken(value.c_str(), &after, 0) != 1) return gstationObject::badValue;
    // textAt takes a null text as one never given, so an empty text is made non-null here to be
    // able to match.
    if (text.isNull()) text.assign("", 0);
    out.take(text);
    return gstationObject::accepted;
}

// The TRUE or FALSE text of a BOOLEAN: one text, not empty, of printable characters only
// (an empty text would match every datum and consume nothing).
int readBooleanText(gstr& out, const gstr& value) {
    if (!out.isNull()) return gstationObject::givenTwice;
    gstr text;
    if (readText(text, value) != gstationObject::accepted || text.length() == 0 || !text.isPrintable())
        return gstationObject::badValue;
    out.take(text);
    return gstationObject::accepted;
}

// The bytes at position equal the text (a text never given matches nothing).
bool textAt(const gstr& text, const char* data, int32_t length, int32_t position) {
    // The callers have checked that 0 <= position <= length, so the difference is the number of
    // bytes left and memcmp stays inside the data.
    if (text.isNull() || length - position < text.length()) return false;
    return std::memcmp(data + position, text.data(), static_cast<size_t>(text.length())) == 0;
}

}  // namespace

int gprocessorParameter::readVariable(gstr& field, const gstr& value) {
    if (!field.isNull()) return givenTwice;
    gstr name;
    const char* after = nullptr;
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return badValue;
    // The field is set only after the token passed its checks; a refused line leaves it null, and
    // a later VARIABLE line can still fill it.
    field.take(name);
    return accepted;
}

// --- BIT FIELD

int gbitFieldParameter::parseKeyword(int id, const gstr& value) {
    if (id != keywordVariable) return gprocessorParameter::parseKeyword(id, value);
    if (m_given == bits) return badValue;  // every bit has its line
    // An empty line also uses up its bit: the lines B0, empty, empty, B3 name bits 0 and 3.
    const size_t bit = m_given++;
    return value.length() == 0 ? accepted : readVariable(variables[bit], value);
}

int gbitFieldParameter::decode(sclTask& task, const char* data, int32_t length, int32_t& position,
                               int32_t& count) const {
    if (position < 0 || position >= length) return 0;
    const auto byte = static_cast<unsigned char>(data[position]);
    for (size_t i = 0; i < bits; ++i)
        if (!variables[i].isNull()) task.setIntegerVariable(variables[i], (byte >> i) & 1);
    ++position;
    ++count;
    return 1;
}

// --- BOOLEAN

int gbooleanParameter::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordVariable: {
        if (!variable.isNull()) return givenTwice;
        // Read into a local first: a name of the wrong kind, such as ON without its "%", leaves
        // the variable null, so a following ON% is accepted.
        gstr name;
        const int result = readVariable(name, value);
        if (result != accepted) return result;
        if (identifierKind(name) != gvalue::kindBoolean) return badValue;
        variable.take(name);
        return accepted;
    }
    case keywordTrue: return readBooleanText(trueText, value);
    case keywordFalse: return readBooleanText(falseText, value);
    default: return gprocessorParameter::parseKeyword(id, value);
    }
}

int gbooleanParameter::decode(sclTask& task, const char* data, int32_t length, int32_t& position,
                              int32_t& count) const {
    if (position < 0 || position > length) return 0;
    // TRUE is tried first. If it is a prefix of FALSE, as with "O" and "OFF", the data "OFF" reads
    // as true and only one byte is consumed.
    const bool on = textAt(trueText, data, length, position);
    if (!on && !textAt(falseText, data, length, position)) return 0;
    if (!variable.isNull()) task.setIntegerVariable(variable, on ? 1 : 0);
    position += on ? trueText.length() : falseText.length();
    ++count;
    return 1;
}

// --- NUMBER

int gnumberParameter::readFormat(const gstr& value) {
    // A base of 0 means that no FORMAT was accepted yet; validate and decode rely on the same
    // mark.
    if (base != 0) return givenTwice;
    uint32_t read = 0;
    const char* rest = nullptr;
    // The readers give 0 when there is no usable value and 2 when another field follows. The last
    // result is kept in "more", which decides below whether a width is read.
    int more = gparseUInt32Prefix(value.c_str(), &rest, read);
    if (more == 0) return badValue;
    bool point = false;
    sign mode = sign::unsignedOnly;
    if (read == 10) {
        // 10, SIGNED or UNSIGNED, YES or NO
        int word = -1;
        if (more != 2 || gparseKeywordIdPrefix(rest, &rest, word) != 2) return badValue;
        if (word != keywordSigned && word != keywordUnsigned) return badValue;
        mode = word == keywordSigned ? sign::allowed : sign::unsignedOnly;
        more = gparseKeywordIdPrefix(rest, &rest, word);
        if (more == 0 || (word != keywordYes && word != keywordNo)) return badValue;
        point = word == keywordYes;
    } else if (read != 2 && read != 8 && read != 16) {
        return badValue;
    }
    int32_t givenWidth = 0;
    if (more == 2 && (gparseInt32(rest, givenWidth) != 1 || givenWidth < 1)) return badValue;
    // Stored together once the whole line has passed, so a refused FORMAT leaves no half-set
    // format behind.
    base = static_cast<int32_t>(read);
    decimalPoint = point;
    signMode = mode;
    width = givenWidth;
    return accepted;
}

int gnumberParameter::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordVariable: return readVariable(variable, value);
    case keywordFormat: return readFormat(value);
    case keywordFactor: return readFiniteOnce(factor, value);
    case keywordOffset: return readFiniteOnce(offset, value);
    default: return gprocessorParameter::parseKeyword(id, value);
    }
}

void gnumberParameter::end() {
    // The marks for "not given" become the neutral values, so that decode can compute factor *
    // number + offset without a special case.
    if (factor == unset) factor = 1.0;
    if (offset == unset) offset = 0.0;
}

// With a width, the number must lie within that many bytes; without one, it is scanned up to the
// first byte that does not belong to it. For width 5, factor 2 and offset 1, the data "   42x" at
// position 0 gives the piece "42" with start 3. Two characters are scanned, the variable becomes
// 42 * 2 + 1 = 85 and position becomes 3 + 2 = 5.
int gnumberParameter::decode(sclTask& task, const char* data, int32_t length, int32_t& position,
                             int32_t& count) const {
    if (base == 0 || position < 0 || position > length) return 0;
    int32_t start = position;
    int32_t pieceEnd = length;
    if (width != 0) {
        if (length - position < width || width < 1) return 0;
        pieceEnd = position + width;
        while (start < pieceEnd && isBlank(data[start])) ++start;
        if (start == pieceEnd) return 0;
    }
    // The scanner reads C text: the piece is copied so that it ends where the piece does.
    const std::string piece(data + start, static_cast<size_t>(pieceEnd - start));
    // When no decimal point is allowed, byte 0xFF takes its place in the format, so "." is not the
    // point character.
    const gnumFormat format(base, decimalPoint ? '.' : static_cast<char>(0xFF), nullptr);
    const char* stop = nullptr;
    double number = 0;
    const int status = format.parse(piece.c_str(), &stop, number, signMode == sign::allowed ? 1 : 0);
    switch (status) {
    case gnumFormat::noDigit:
    case gnumFormat::noFractionDigit:
    case gnumFormat::noExponentDigit:
    case gnumFormat::overflow: return 0;
    default: break;
    }
    const auto scanned = static_cast<int32_t>(stop - piece.c_str());
    if (width != 0) {
        // In a field of fixed width only blanks may follow the number: "4 2" in a width of 3 is
        // refused because of the 2.
        if (status != gnumFormat::ok) return 0;
        for (size_t i = static_cast<size_t>(scanned); i < piece.size(); ++i)
            if (!isBlank(piece[i])) return 0;
    }
    if (!variable.isNull()) task.setNumberVariable(variable, factor * number + offset);
    position = start + scanned;
    ++count;
    return 1;
}

// --- STRINGS

int gstringsParameter::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordVariable: return readVariable(variable, value);
    case keywordString: {
        gstr text;
        const int result = readText(text, value);
        if (result == accepted) texts.push_back(std::move(text));
        return result;
    }
    default: return gprocessorParameter::parseKeyword(id, value);
    }
}

int gstringsParameter::decode(sclTask& task, const char* data, int32_t length, int32_t& position,
                              int32_t& count) const {
    if (position < 0 || position > length) return 0;
    // The first match wins, not the longest: with "A" before "AB", the data "AB" gives index 0 and
    // moves position by one byte. A longer text must stand before its own prefix to be found. An
    // empty text matches at any position, so the texts after it are never reached.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!textAt(texts[i], data, length, position)) continue;
        if (!variable.isNull()) task.setNumberVariable(variable, static_cast<double>(i));
        position += texts[i].length();
        ++count;
        return 1;
    }
    return 0;
}

std::unique_ptr<gprocessorParameter> createParameterDefinition(int typeKeywordId) {
    switch (typeKeywordId) {
    case keywordBitField: return std::make_unique<gbitFieldParameter>();
    case keywordBoolean: return std::make_unique<gbooleanParameter>();
    case keywordNumber: return std::make_unique<gnumberParameter>();
    case keywordString: return std::make_unique<sclStringParameterDefinition>();
    case keywordStrings: return std::make_unique<gstringsParameter>();
    default: return nullptr;
    }
}
