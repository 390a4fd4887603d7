// A PROGRAM block of a G2DRIVER: a named program of the driver (run by PROCESSOR sources
// and checksums) with its code table: the CODE lines, the instruction LIMIT, and numbered
// ENCODER and DECODER objects that the program's ENCODE$ and DECODE functions use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "devices/family2/g2driver.h"
#include "devices/family2/gcodeencoder.h"
#include "devices/family2/gvaluedecoder.h"
#include "foundation/gcodeconverters.h"

// The numbered ENCODER and DECODER blocks of a program.
class gcodeConverterTable : public gcodeConverters {
public:
    // ENCODER and DECODER "number, kind": 0 taken (nested: the new encoder or decoder,
    // which takes the following lines up to its END), 2 another keyword, 3 a bad value, 4
    // the number given twice.
    int parseKeyword(int id, const gstr& value, gstationObject*& nested);

    const gcodeEncoder* encoder(uint32_t number) const;
    const gvalueDecoder* decoder(uint32_t number) const;

    bool hasEncoder(uint32_t number) const override { return encoder(number) != nullptr; }
    bool hasDecoder(uint32_t number) const override { return decoder(number) != nullptr; }
    int encode(uint32_t number, const gvalue& value, gstr& out) const override;
    int decode(uint32_t number, const char* data, int32_t length, gvalue& result, int32_t* position) const override;

    std::map<uint32_t, std::unique_ptr<gcodeEncoder>> encoders;
    std::map<uint32_t, std::unique_ptr<gvalueDecoder>> decoders;
};

// The code table lines of a program: CODE, ENCODER, DECODER and LIMIT.
class gcodeTableSettings {
public:
    // 0 taken (nested: the new encoder or decoder, which takes the following lines up to
    // its END), 2 another keyword, 3 a bad value, 4 given twice.
    int parseKeyword(int id, const gstr& value, gstationObject*& nested);
    // A null text becomes the empty text.
    void end();
    // The program's lines joined by line feeds.
    void appendLine(const gstr& line);

    const gcodeEncoder* encoder(uint32_t number) const { return converters.encoder(number); }
    const gvalueDecoder* decoder(uint32_t number) const { return converters.decoder(number); }

    gstr text;          // null until the first non-empty CODE line
    int32_t limit = 0;  // 0: not given
    gcodeConverterTable converters;
};

// What the scripting side made of a program to run it; kept with the program from its
// first run.
class g2programBody {
public:
    virtual ~g2programBody() = default;
};

class g2driverProgram : public g2driverBlock {
public:
    // INTERNAL, then the code table's lines, then the named object's (TITLE, END).
    int parseKeyword(int id, const gstr& value) override;
    // The named object's end, the code table's, then INTERNAL not given becomes NO.
    void end() override;

    // Makes PROGRAM blocks of G2DRIVERs available.
    static void install();

    int32_t internal = -1;
    gcodeTableSettings code;
    std::mutex bodyLock;
    std::unique_ptr<g2programBody> body;  // made by the runner on first use
};
