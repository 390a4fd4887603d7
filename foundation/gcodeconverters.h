// gcodeConverters: the numbered encoders and decoders of a program, as the program's SCL
// words reach them (ENCODE$, APPENDENC, DECODE, PARSEDEC and the like). The program's
// object fills them from its ENCODER and DECODER blocks; the interpreter only looks them
// up by number.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/gvalue.h"

class gcodeConverters {
public:
    virtual ~gcodeConverters() = default;

    virtual bool hasEncoder(uint32_t number) const = 0;
    virtual bool hasDecoder(uint32_t number) const = 0;
    // Appends the value as the encoder of that number writes it: 1, or 0 (nothing
    // appended) when there is no such encoder or it refuses the value's kind.
    virtual int encode(uint32_t number, const gvalue& value, gstr& out) const = 0;
    // Reads one value with the decoder of that number from data (length bytes), starting
    // at *position when given; *position then receives the offset after the value, or -1
    // when nothing could be read (result takes the decoder's failure value). 1 read, 0 not
    // read or no such decoder.
    virtual int decode(uint32_t number, const char* data, int32_t length, gvalue& result,
                       int32_t* position) const = 0;
};
