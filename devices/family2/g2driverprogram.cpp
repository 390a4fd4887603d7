/*
 * Collects the lines of a program block: its text, its limit and its numbered encoders and
 * decoders, which the const lookups later use to convert values. A line is offered to the
 * program's own setting first, then to the code table, then to the base block; unknownKeyword is
 * the answer that passes it on. A new converter is owned by its table and also handed out through
 * nested, so that its own lines can reach it.
 */
#include "devices/family2/g2driverprogram.h"

#include "station/gkeywordids.h"

namespace {

// "number, kind" with exactly one kind keyword after the comma: 1 and both, or 0.
int readNumberedKind(const gstr& value, uint32_t& number, int& kind) {
    const char* rest = nullptr;
    // A result of 2 means that a comma followed the number: "1, STRING" goes on with rest at the
    // kind, "1 STRING" is refused.
    if (gparseUInt32Prefix(value.c_str(), &rest, number) != 2) return 0;
    return gparseKeywordId(rest, kind) == 1 ? 1 : 0;
}

template <class Converter>
int fileConverter(std::map<uint32_t, std::unique_ptr<Converter>>& table, const gstr& value,
                  gstationObject*& nested) {
    uint32_t number = 0;
    int kind = -1;
    if (!readNumberedKind(value, number, kind)) return gstationObject::badValue;
    std::unique_ptr<Converter> made = Converter::create(kind);
    if (!made) return gstationObject::badValue;
    // The kind is judged before the number, so a bad kind on a used number is a bad value. On a
    // duplicate, made is destroyed here and nested is left as it was.
    if (table.count(number) != 0) return gstationObject::givenTwice;
    // The raw pointer stays good after the move below, because only ownership passes to the map.
    nested = made.get();
    table.emplace(number, std::move(made));
    return gstationObject::accepted;
}

g2driverBlock* makeProgram() { return new g2driverProgram; }

}  // namespace

int gcodeTableSettings::parseKeyword(int id, const gstr& value, gstationObject*& nested) {
    switch (id) {
    case keywordCode: {
        // An empty line adds nothing, not even a line feed.
        if (value.length() == 0) return gstationObject::accepted;
        gstr line;
        const char* after = nullptr;
        if (line.readToken(value.c_str(), &after, 0) != 1) return gstationObject::badValue;
        // appendLine takes a null text to mean that no line has come yet, so a null token must not
        // be stored as the first line.
        if (line.isNull()) line.assign("", 0);
        appendLine(line);
        return gstationObject::accepted;
    }
    case keywordEncoder:
    case keywordDecoder: return converters.parseKeyword(id, value, nested);
    case keywordLimit: {
        // 0 stands for not given, which is why a value below 1 is refused: "0" then "500" leaves
        // 500, and a further "600" is given twice.
        if (limit != 0) return gstationObject::givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n <= 0) return gstationObject::badValue;
        limit = n;
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

void gcodeTableSettings::end() {
    if (text.isNull()) text.assign("", 0);
}

void gcodeTableSettings::appendLine(const gstr& line) {
    if (text.isNull()) {
        text.assignFrom(line);
        return;
    }
    text.appendChar('\n');
    text.append(line);
}

int gcodeConverterTable::parseKeyword(int id, const gstr& value, gstationObject*& nested) {
    switch (id) {
    case keywordEncoder: return fileConverter(encoders, value, nested);
    case keywordDecoder: return fileConverter(decoders, value, nested);
    default: return gstationObject::unknownKeyword;
    }
}

const gcodeEncoder* gcodeConverterTable::encoder(uint32_t number) const {
    const auto found = encoders.find(number);
    return found != encoders.end() ? found->second.get() : nullptr;
}

const gvalueDecoder* gcodeConverterTable::decoder(uint32_t number) const {
    const auto found = decoders.find(number);
    return found != decoders.end() ? found->second.get() : nullptr;
}

int gcodeConverterTable::encode(uint32_t number, const gvalue& value, gstr& out) const {
    const gcodeEncoder* found = encoder(number);
    return found != nullptr ? found->encode(value, out) : 0;
}

int gcodeConverterTable::decode(uint32_t number, const char* data, int32_t length, gvalue& result,
                                int32_t* position) const {
    const gvalueDecoder* found = decoder(number);
    if (found == nullptr) {
        // A caller that asked for a position gets -1 when no decoder has this number.
        if (position != nullptr) *position = -1;
        return 0;
    }
    return found->decode(data, length, result, position);
}

int g2driverProgram::parseKeyword(int id, const gstr& value) {
    if (id == keywordInternal) return readBooleanKeyword(value, internal, keywordYes, keywordNo);
    const int result = code.parseKeyword(id, value, child);
    // Refusals such as a bad value are final too; only an unknown keyword goes on to the base
    // block.
    if (result != unknownKeyword) return result;
    return g2driverBlock::parseKeyword(id, value);
}

void g2driverProgram::end() {
    g2driverBlock::end();
    code.end();
    if (internal == -1) internal = 0;
}

void g2driverProgram::install() { ginstallDriverBlockFactory(g2driverBlockKind::program, &makeProgram); }
