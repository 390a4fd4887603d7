#include "scl/sclcodewords.h"

#include <algorithm>
#include <cmath>

#include "foundation/gcodeconverters.h"
#include "scl/gcodetable.h"
#include "scl/sclarguments.h"
#include "scl/sclbufferwords.h"
#include "scl/sclerror.h"
#include "scl/scltask.h"

namespace {

// A converter number as the program gave it: rounded to the nearest integer (the argument
// reader has checked that it is an unsigned 32-bit one).
uint32_t converterNumber(const gvalue& value) {
    const double rounded = std::floor(value.number.real + 0.5);
    return rounded >= 4294967295.0 ? 4294967295u : rounded <= 0 ? 0u : static_cast<uint32_t>(rounded);
}

const gcodeConverters* convertersOf(sclTask& task) {
    const gcodeTable* program = task.program();
    return program != nullptr ? program->converters() : nullptr;
}

// The program's decoder of that number, else error 143 at position.
const gcodeConverters& decoderOwner(sclTask& task, uint32_t number, const char* position) {
    const gcodeConverters* converters = convertersOf(task);
    if (converters == nullptr || !converters->hasDecoder(number)) throw sclError(position, sclErrorUnknownDecoder);
    return *converters;
}

const gcodeConverters& encoderOwner(sclTask& task, uint32_t number, const char* position) {
    const gcodeConverters* converters = convertersOf(task);
    if (converters == nullptr || !converters->hasEncoder(number)) throw sclError(position, sclErrorUnknownEncoder);
    return *converters;
}

// A decoded real as the interpreter keeps numbers (with their range bits).
void classify(gvalue& value) {
    if (value.kind() == gvalue::kindReal) sclSetReal(value, value.number.real);
}

// DECODE, DECODE$ and DECODE%: the text through the decoder of the second argument, whose
// result must be of the kind wanted, else the error at the second argument.
void decodeAs(sclTask& task, gvalue& result, sclArgumentList& arguments, int32_t kind, int32_t kindError) {
    const uint32_t number = converterNumber(arguments.values[1]);
    const gcodeConverters& converters = decoderOwner(task, number, arguments.starts[1]);
    const gstr& text = arguments.values[0].text;
    gvalue decoded;
    converters.decode(number, text.data(), text.length(), decoded, nullptr);
    if (decoded.kind() != kind) throw sclError(arguments.starts[1], kindError);
    classify(decoded);
    result = std::move(decoded);
}

// The position variable as the offset a decoder starts at: past any text a program can
// hold the decoder finds nothing, so larger offsets need not be told apart.
int32_t readOffset(sclTask& task, sclVariableReference& position, const char* before, sclKeyword*& word) {
    const int64_t offset = sclBufferWords::readPosition(task, position, before, word);
    return static_cast<int32_t>(std::min<int64_t>(offset, sclMaxStringLength + int64_t{1}));
}

// PARSEDEC and SKIPDEC: the source, the decoder number, the target (kept only), the
// position; decodes one value at the position and stores the position after it.
int readDecoded(sclTask& task, bool keep) {
    gvalue source;
    task.parseCommandArgument(gvalue::kindString, source, 0);
    const char* numberAt = task.cursor;
    gvalue numberValue;
    task.parseCommandArgument(gvalue::fitsUInt32, numberValue, 0);
    const uint32_t number = converterNumber(numberValue);
    const gcodeConverters& converters = decoderOwner(task, number, numberAt);
    const char* targetAt = task.cursor;
    sclVariableReference target;
    if (keep) task.parseReferenceArgument(0, target, 0, 0);
    sclVariableReference position;
    sclKeyword* word = nullptr;
    int32_t offset = readOffset(task, position, keep ? targetAt : numberAt, word);

    gvalue decoded;
    converters.decode(number, source.text.data(), source.text.length(), decoded, &offset);
    if (keep) {
        classify(decoded);
        if (!target.variable->setValue(target, decoded)) throw sclError(targetAt, sclErrorTypeMismatch);
    }
    sclBufferWords::storePosition(position, offset);
    return word->statementEndState();
}

}  // namespace

namespace sclCodeWords {

void decodeNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    decodeAs(task, result, arguments, gvalue::kindReal, sclErrorNumericalDecoderExpected);
}

void decodeText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    decodeAs(task, result, arguments, gvalue::kindString, sclErrorStringDecoderExpected);
}

void decodeBoolean(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    decodeAs(task, result, arguments, gvalue::kindBoolean, sclErrorBooleanDecoderExpected);
}

void encode(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    const uint32_t number = converterNumber(arguments.values[0]);
    const gcodeConverters& converters = encoderOwner(task, number, arguments.starts[0]);
    gstr text("", 0);
    if (!converters.encode(number, arguments.values[1], text)) throw sclError(arguments.starts[1], sclErrorTypeMismatch);
    result.setString(std::move(text));
}

int appendEncoded(sclTask& task) {
    sclVariableReference target;
    task.parseReferenceArgument(sclVariable::kindString, target, 0, 0);
    gvalue buffer;
    target.variable->readValue(target, buffer);
    const char* numberAt = task.cursor;
    gvalue numberValue;
    task.parseCommandArgument(gvalue::fitsUInt32, numberValue, 0);
    const uint32_t number = converterNumber(numberValue);
    const gcodeConverters& converters = encoderOwner(task, number, numberAt);
    sclKeyword* word = nullptr;
    do {
        const char* at = task.cursor;
        gvalue argument;
        word = task.parseCommandArgument(gvalue::kindString | gvalue::kindReal | gvalue::kindBoolean, argument, 2);
        gstr bytes("", 0);
        if (!converters.encode(number, argument, bytes)) throw sclError(at, sclErrorTypeMismatch);
        if (static_cast<int64_t>(buffer.text.length()) + bytes.length() > sclMaxStringLength)
            throw sclError(at, sclErrorOverflow);
        buffer.text.append(bytes);
    } while (word == &sclWords::parameterSeparator);
    if (buffer.text.isNull()) buffer.text.assign("", 0);
    target.variable->setValue(target, buffer);
    return word->statementEndState();
}

int parseDecoded(sclTask& task) { return readDecoded(task, true); }
int skipDecoded(sclTask& task) { return readDecoded(task, false); }

}  // namespace sclCodeWords
