/*
 * Parses how a frame's check value is made, computes it, and writes it into an outgoing frame.
 * gchecksumSpec holds the kind, complement and CRC numbers, or a driver program that computes the
 * value instead. gchecksumCommandElement feeds its lines to the spec first and to the encoding
 * after, and end() must settle the skip counts before build() uses them. build() then gathers the
 * bytes of earlier rows, has the spec compute over them and lets the encoding lay out the result.
 */
#include "devices/family2/gframechecksum.h"

#include "station/gkeywordids.h"
#include "station/gstationobject.h"

namespace {

// The width keyword after SUM or LRC: its variant, or -1.
int32_t widthVariantOf(int word) {
    switch (word) {
    case keyword8Bits: return 0;
    case keyword16BitsLoHi: return 1;
    case keyword16BitsHiLo: return 2;
    case keyword24BitsLoHi: return 3;
    case keyword24BitsHiLo: return 4;
    case keyword32BitsLoHi: return 5;
    case keyword32BitsHiLo: return 6;
    default: return -1;
    }
}

// These kinds take the two extra numbers, init and xorout, and refuse a complement.
bool isCrc(gchecksumType type) {
    return type == gchecksumType::crc16Reflected || type == gchecksumType::crc16 || type == gchecksumType::crc32;
}

}  // namespace

int gchecksumSpec::parseKeyword(int id, const gstr& value, gstationObject* owner, g2driver* driver) {
    if (id == keywordProgram) {
        if (owner == nullptr || value.length() > 0) return gstationObject::badValue;
        // A program block that named no program does not count as given, so another PROGRAM line
        // replaces it.
        if (program && program->program != nullptr) return gstationObject::givenTwice;
        program = std::make_unique<g2programCall>(driver);
        // The child pointer does not own the call: the spec does, and it must outlive the owner's
        // use of it. It is set anew here because the assignment above destroys any former call.
        owner->child = program.get();
        return gstationObject::accepted;
    }
    if (id == keywordComplement) {
        if (complementGiven) return gstationObject::givenTwice;
        int32_t n = 0;
        // Only 1 (invert) and 2 (negate) are taken; an explicit 0 is a bad value, as no complement
        // is expressed by leaving the line out.
        if (gparseInt32(value.c_str(), n) != 1 || (n != complementNot && n != complementNegate))
            return gstationObject::badValue;
        complement = n;
        complementGiven = true;
        return gstationObject::accepted;
    }
    if (id != keywordChecksum) return gstationObject::unknownKeyword;
    if (kind != kindNone) return gstationObject::givenTwice;

    const char* rest = nullptr;
    int word = -1;
    const int read = gparseKeywordIdPrefix(value.c_str(), &rest, word);
    if (read == 0) return gstationObject::badValue;
    gchecksumType type{};
    // PROCESSOR has no gchecksumType, so type keeps its default and this flag must be asked before
    // type is used.
    bool processor = false;
    int32_t variant = 0;
    uint32_t first = 0, second = 0;
    switch (word) {
    case keywordMod128: type = gchecksumType::byteSum7; break;
    case keywordMod256: type = gchecksumType::byteSum8; break;
    case keywordPrintable: type = gchecksumType::printable; break;
    case keywordProcessor: processor = true; break;
    case keywordSum:
    case keywordLrc: {
        type = word == keywordSum ? gchecksumType::sum : gchecksumType::exclusiveOr;
        // Without a width word the variant stays 0, the same as for 8 bits.
        if (read == 1) break;
        int width = -1;
        if (gparseKeywordId(rest, width) != 1) return gstationObject::badValue;
        variant = widthVariantOf(width);
        if (variant < 0) return gstationObject::badValue;
        break;
    }
    case keywordCrc16:
    case keywordCrcCcitt:
    case keywordCrc32: {
        type = word == keywordCrc16      ? gchecksumType::crc16Reflected
               : word == keywordCrcCcitt ? gchecksumType::crc16
                                         : gchecksumType::crc32;
        const char* next = nullptr;
        // Both numbers are required, init first and then xorout, with nothing after them.
        if (read != 2 || gparseUInt32Prefix(rest, &next, first) != 2 || gparseUInt32(next, second) != 1)
            return gstationObject::badValue;
        break;
    }
    default: return gstationObject::badValue;
    }
    // Every kind but SUM and LRC reads all it takes in its case, so the value must end.
    const bool readsMore =
        !processor && (type == gchecksumType::sum || type == gchecksumType::exclusiveOr || isCrc(type));
    if (read == 2 && !readsMore) return gstationObject::badValue;
    // The fields are written only after every check has passed, so a refused line changes nothing
    // and a later CHECKSUM line can still be taken.
    kind = processor ? kindProcessor : kindOf(type);
    widthVariant = variant;
    init = first;
    xorout = second;
    return gstationObject::accepted;
}

int gchecksumSpec::validate() const {
    if (kind == kindNone) return 0;
    const bool takesNoComplement = kind == kindProcessor || isCrc(static_cast<gchecksumType>(kind));
    if (takesNoComplement && complement != complementNone) return 0;
    const bool named = program && program->program != nullptr;
    // Both sides must agree: PROCESSOR without a program gives 0, and so does a SUM with one.
    return named == (kind == kindProcessor) ? 1 : 0;
}

int gchecksumSpec::compute(std::string_view bytes, uint32_t& out, g2serialDevice* device) const {
    // The two overloads hand over to each other on opposite tests of kind, so a call changes sides
    // at most once.
    if (kind == kindProcessor) return compute(gstr(bytes), out, device);
    if (kind == kindNone) return 0;
    uint32_t value = computeChecksum(bytes, kind, widthVariant, init, xorout);
    // The complement works on all 32 bits and nothing here narrows it: 0x12 becomes 0xFFFFFFED
    // inverted and 0xFFFFFFEE negated.
    if (complement == complementNot) value = ~value;
    if (complement == complementNegate) value = 0u - value;
    out = value;
    return 1;
}

int gchecksumSpec::compute(const gstr& bytes, uint32_t& out, g2serialDevice* device) const {
    if (kind != kindProcessor) return compute(bytes.view(), out, device);
    // The program's value is the check value as it is: no complement applies.
    g2programResults results;
    // On failure out is left untouched, so callers must look at the result before using it.
    if (!program || !program->run(device, bytes, 0, results) || !results.hasUnsigned) return 0;
    out = results.number;
    return 1;
}

int gchecksumCommandElement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSkipFirst: return greadSkipCount(skipFirst, value);
    case keywordSkipLast: return greadSkipCount(skipLast, value);
    case keywordEnd: return gstationObject::parseKeyword(id, value);
    default: break;
    }
    // Passing this as owner makes a PROGRAM block the child of this element. Only unknownKeyword
    // lets the line go on to the encoding; a bad or repeated value ends here.
    const int result = spec.parseKeyword(id, value, this, scope.driver);
    if (result != unknownKeyword) return result;
    return encoding.parseKeyword(id, value, 0);
}

// Replaces the "not given" -1 by 0. Left at -1, skipLast would make build() count the element's
// own row among those it covers.
void gchecksumCommandElement::end() {
    if (skipFirst < 0) skipFirst = 0;
    if (skipLast < 0) skipLast = 0;
    encoding.end();
}

void gchecksumCommandElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass > 2) return;
    // With index 5, skipFirst 1 and skipLast 1, last is 3 and rows 1 to 3 are covered. The 64-bit
    // type keeps the subtraction from overflowing.
    const int64_t last = int64_t{context.index} - skipLast - 1;
    // With no row to cover, nothing is written, not even the placeholder.
    if (last < skipFirst) return;
    const int32_t width = encoding.width.width;
    if (pass == 1) {
        gappendString(row, gzeroBytes(width));
        return;
    }
    // The placeholder from pass 1 must go first, or the row would carry the field twice.
    row.strings.clear();
    row.delays.clear();
    gstr bytes("", 0);
    // The rows are read as they stand now, so those covered must already hold their final bytes.
    for (int64_t i = skipFirst; i <= last; ++i)
        for (const gstr& s : (*context.rows)[static_cast<size_t>(i)].strings) bytes.append(s);
    uint32_t value = 0;
    // When no check value can be had, zeros of the field's width are sent in its place.
    if (!spec.compute(bytes, value, context.device)) {
        gappendString(row, gzeroBytes(width));
        return;
    }
    gstr out("", 0);
    encoding.encode(out, value);
    gappendString(row, std::move(out));
}
