/*
 * Turns bytes into one typed value through a common frame and five kinds that differ in their
 * value field. create picks the kind, setting lines go to the field first and then to the station
 * object, and decode checks the start offset, calls the kind's read and, when that fails, its
 * fail. Since decode reports the offset after the value, calls can be chained over one byte
 * string.
 */
#include "devices/family2/gvaluedecoder.h"

#include "station/gkeywordids.h"

namespace {

// The three kinds that give a real, with 0 on failure.
class gnumericDecoder : public gvalueDecoder {
protected:
    void fail(gvalue& result) const override { result.setReal(0.0); }
};

class ganalogNumberDecoder : public gnumericDecoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return fieldOrBase(field.parseKeyword(id, value, 1), id, value);
    }
    void end() override { field.end(); }
    int validate() override { return field.validate(); }

private:
    int read(const char*& cursor, int32_t available, gvalue& result) const override {
        double x = 0.0;
        uint8_t mark = 0;
        // The mark the field hands back has no place in a real result and is dropped.
        if (!field.decode(cursor, available, x, mark)) return 0;
        result.setReal(x);
        return 1;
    }
    gformattedNumberField field;
};

class gdigitalNumberDecoder : public gnumericDecoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return fieldOrBase(field.parseKeyword(id, value, 0), id, value);
    }
    void end() override { field.end(); }
    int validate() override { return field.validate(); }

private:
    int read(const char*& cursor, int32_t available, gvalue& result) const override {
        uint32_t n = 0;
        if (!field.decode(cursor, available, n)) return 0;
        // A double holds every 32-bit unsigned number exactly, so nothing is lost here.
        result.setReal(static_cast<double>(n));
        return 1;
    }
    gnumberField field;
};

class gdigitalStringsDecoder : public gnumericDecoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return fieldOrBase(table.parseKeyword(id, value), id, value);
    }
    int validate() override { return table.validate(); }

private:
    int read(const char*& cursor, int32_t available, gvalue& result) const override {
        uint32_t n = 0;
        if (!table.match(cursor, available, n)) return 0;
        result.setReal(static_cast<double>(n));
        return 1;
    }
    gvalueStringTable table;
};

class gbistateDecoder : public gvalueDecoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return fieldOrBase(patterns.parseKeyword(id, value), id, value);
    }
    int validate() override { return patterns.validate(); }

private:
    int read(const char*& cursor, int32_t available, gvalue& result) const override {
        int32_t state = 0;
        if (!patterns.match(cursor, available, state)) return 0;
        result.setBoolean(state);
        return 1;
    }
    void fail(gvalue& result) const override { result.setBoolean(0); }
    gonOffStrings patterns;
};

class gstringDecoder : public gvalueDecoder {
public:
    int parseKeyword(int id, const gstr& value) override {
        return fieldOrBase(field.parseKeyword(id, value), id, value);
    }
    // Only PATTERN is required; a field without PREFIX or SUFFIX simply starts or ends with it.
    int validate() override { return field.pattern.isCompiled() ? 1 : 0; }

private:
    int read(const char*& cursor, int32_t available, gvalue& result) const override {
        gstr text;
        if (!field.extract(cursor, available, text)) return 0;
        // A match without any characters must still give a text, so a null one becomes empty.
        if (text.isNull()) text.assign("", 0);
        result.setString(std::move(text));
        return 1;
    }
    void fail(gvalue& result) const override { result.setString(gstr("")); }
    gpatternField field;
};

}  // namespace

int gvalueDecoder::decode(const char* data, int32_t length, gvalue& result, int32_t* position) const {
    const int32_t start = position != nullptr ? *position : 0;
    // A start equal to length is allowed and gives read 0 bytes to work on, which leaves it to the
    // kind whether nothing can match.
    if (start < 0 || start > length) {
        fail(result);
        // The -1 makes a chained call fail as well, because a negative start is refused above.
        if (position != nullptr) *position = -1;
        return 0;
    }
    const char* cursor = data + start;
    if (!read(cursor, length - start, result)) {
        fail(result);
        if (position != nullptr) *position = -1;
        return 0;
    }
    // With the pattern #+ on the 5 bytes V=42; and *position 2, read moves the cursor by 2 and
    // *position becomes 4.
    if (position != nullptr) *position = static_cast<int32_t>(cursor - data);
    return 1;
}

std::unique_ptr<gvalueDecoder> gvalueDecoder::create(int kindKeywordId) {
    switch (kindKeywordId) {
    case keywordAnalogNumber: return std::make_unique<ganalogNumberDecoder>();
    case keywordBistate: return std::make_unique<gbistateDecoder>();
    case keywordDigitalNumber: return std::make_unique<gdigitalNumberDecoder>();
    case keywordDigitalStrings: return std::make_unique<gdigitalStringsDecoder>();
    case keywordString: return std::make_unique<gstringDecoder>();
    // An unknown keyword gives null, which the caller has to test before use.
    default: return nullptr;
    }
}
