// gresponseRef: the part of a station object that reads one field out of the replies of a
// first-family device. It names the response it follows (RESPONSE port, device, response),
// and locates its field in each received frame by an optional KEY pattern, an OFFSET and
// a LENGTH. gresponseField adds the TYPE that turns the field's bytes into a number.
// Their owners (register sources and the like) supply what happens to the field.
#pragma once

#include <climits>
#include <cstdint>

#include "foundation/gregex.h"
#include "foundation/gstr.h"

class gdriverResponse;

class gresponseRef {
public:
    static constexpr int32_t offsetUnset = INT_MAX;

    gresponseRef() = default;
    virtual ~gresponseRef() = default;
    gresponseRef(const gresponseRef&) = delete;
    gresponseRef& operator=(const gresponseRef&) = delete;

    // The located field: its first byte and its length (at least 1).
    virtual void decode(const char* field, int32_t length) = 0;
    // The response stops being active (true: no enabled command expects it any more, or
    // it was disabled) or becomes active again (false).
    virtual void setResponseInactive(bool inactive) = 0;
    // The latest reply holds no value for this reference, or no reply came.
    virtual void invalidate() = 0;

    // KEY, LENGTH, OFFSET and RESPONSE; 2 for any other keyword.
    int parseKeyword(int id, const gstr& value);
    // An OFFSET not given becomes 0.
    void end();
    int hasResponse() const { return response != nullptr; }

    // A received frame of the response: locates the field and calls decode, or
    // invalidate when the field is not in the frame. Always exactly one of them.
    void onResponse(const char* frame, int32_t length);

    gdriverResponse* response = nullptr;
    gresponseRef* next = nullptr;  // the next reader of the same response
    gregex key;
    int32_t offset = offsetUnset;
    int32_t length = 0;  // 0: the rest of the frame
};

// A response reference whose field is a number of one of eleven binary or text forms.
class gresponseField : public gresponseRef {
public:
    enum : int32_t {
        typeNone = 0, typeByte = 1, typeBigEndian = 2, typeLittleEndian = 3, typeDecimal = 4, typeHex = 5,
        typeBinary = 6, typeOctal = 7, typeBcd = 8, typeSignedByte = 9, typeSignedBigEndian = 10,
        typeSignedLittleEndian = 11,
    };

    // The decoded value (the unsigned forms bit for bit).
    virtual void setValue(int32_t value) = 0;

    void decode(const char* field, int32_t length) override;
    // TYPE, then the reference's keywords.
    int parseKeyword(int id, const gstr& value);
    int validate() const;

    // The field's number by type: 1 and the value, 0 when the bytes hold no number of that
    // form (nothing after the blanks, no digit, an overflow).
    static int decodeInteger(int32_t type, const char* field, int32_t length, uint32_t& value);
    // The real-valued form: DECIMAL reads a real number, BCD accumulates into a real, the
    // others as decodeInteger (the signed types sign-extended).
    static int decodeReal(int32_t type, const char* field, int32_t length, double& value);

    int32_t type = typeNone;
};
