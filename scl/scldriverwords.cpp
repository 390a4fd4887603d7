/*
 * Answers script functions about serial devices and runs the script statements that change them:
 * driver object values, driver and trigger parameters, enable switches and the outcome of the
 * task's custom poll. The functions get a parsed argument list, look up port, device and object by
 * name through the task, and write into a result. The statements parse from the task's cursor,
 * then post a request to the work queue and wait, so the executor makes the change. Bad arguments
 * throw sclError with their text position before a request is posted. The enable and disable
 * statements also keep the port parked until their request is done.
 */
#include "scl/scldriverwords.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "devices/family2/g2command.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdriverdef.h"
#include "devices/gdriverpolled.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "scl/sclarguments.h"
#include "scl/sclerror.h"
#include "scl/sclportwords.h"
#include "scl/scltask.h"

namespace {

// A whole number of the unsigned range from a number: floor(x + 0.5).
uint32_t roundedUnsigned(double x) {
    // 2.4 gives 2 and 2.5 gives 3. The test is written as !(r >= 0) so that NaN, like a negative
    // number, gives 0. The upper limit is applied before the cast because converting a double
    // outside the range of uint32_t is undefined.
    double r = std::floor(x + 0.5);
    if (!(r >= 0)) return 0;
    return r >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
}

}  // namespace

// Converts one script argument to the declared kind and fills the field of value that belongs to
// it: number for bistate and digital, real for analog, text for the rest. The position at goes
// into the error when the argument does not fit. Functions and statements both come through here,
// so a rule changed here changes for both.
void sclDriverTypedValue(int32_t kind, const gvalueNameMap& names, const gvalue& argument, const char* at,
                         gregisterValue& value) {
    value.kind = kind;
    switch (kind) {
        case g2driverObject::kindBistate: {
            int on = 0;
            if (!argument.getBoolean(on)) throw sclError(at, sclErrorBooleanExpected);
            value.number = on ? 1 : 0;
            break;
        }
        case g2driverObject::kindDigital:
            if (argument.kind() == gvalue::kindString) {
                // A digital value may be given by its name. A name missing from the list is an
                // illegal value; it is not tried as a number.
                if (!names.valueOf(argument.text, value.number)) throw sclError(at, sclErrorIllegalValue);
            } else if (argument.kind() == gvalue::kindReal && (argument.flags & gvalue::fitsUInt32)) {
                // The flag is tested first, so a number outside the unsigned range ends in the
                // error below instead of being clamped by roundedUnsigned. A fraction is rounded,
                // 2.5 to 3.
                value.number = roundedUnsigned(argument.number.real);
            } else {
                throw sclError(at, sclErrorIllegalValue);
            }
            break;
        case g2driverObject::kindAnalog:
            if (!argument.getReal(value.real)) throw sclError(at, sclErrorNumberExpected);
            break;
        default:
            if (argument.kind() != gvalue::kindString) throw sclError(at, sclErrorStringExpected);
            value.text.assignFrom(argument.text);
            break;
    }
}

// The argument types a statement lets the parser accept for a value of this kind. It has to agree
// with sclDriverTypedValue, which converts what the parser returns: digital takes a string or a
// number that fits uint32_t, matching the two branches there.
int32_t sclDriverValueMask(int32_t kind) {

    switch (kind) {
        case g2driverObject::kindBistate: return gvalue::kindBoolean;
        case g2driverObject::kindDigital: return gvalue::kindString | gvalue::fitsUInt32;
        case g2driverObject::kindAnalog: return gvalue::kindReal;
        default: return gvalue::kindString;
    }
}

namespace {

// --- values

void setFlag(gvalue& result, bool on) {
    // A result that holds a string is first made the number 0, so setBoolean is not applied to a
    // string result.
    if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
    result.setBoolean(on ? 1 : 0);
}
void setText(gvalue& result, const gstr& text) {
    // The source is const and stays with its owner, a parameter value or a poll entry, so the move
    // below takes from a local gstr.
    gstr copy;
    copy.assignFrom(text);   // a null text stays null
    result.setString(std::move(copy));
}
// The null text that the functions answer when there is none.
const gstr& noText() {
    // Static because a reference is returned, which has to stay valid after the call.
    static const gstr none;
    return none;
}
// Differs from noText: this text is empty but not null. The functions that turn a digital number
// into its name start from it, so a number without a name still yields a proper string.
gstr emptyText() {
    gstr text;
    text.assignFrom(gstr::emptyString);
    return text;
}

// Gives -1, 0 or 1, judged after roundTo33Bits and not on the raw number. The setters store the
// result as a uint8_t, so -1 is kept as 255, and objectReading::sign casts it back to int8_t to
// get -1 again.
int8_t signOf(double x) {
    double r = gvalue::roundTo33Bits(x);
    return static_cast<int8_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// Values are filed under the declared name, not by position, so a lookup in a record depends on
// the names in the driver's declaration. The conversion comes first; if it throws, nothing has
// been added to values.
void addParameterValue(jhashParameterValues& values, const gvalueType& declared, const gvalue& argument,
                       const char* at) {
    gregisterValue value;
    sclDriverTypedValue(declared.kind, declared.valueNames, argument, at, value);
    values.addCopy(declared.name, value);
}

// --- ports and devices by the names of a function's arguments

jserialPort& portArgument(sclTask& task, sclArgumentList& arguments) {
    // The first argument is taken without a check of the count, so the function's argument list
    // must hold at least one value here, and at least two for deviceArgument.
    jserialPort* port = task.findPort(arguments.values[0].text);
    if (port == nullptr) throw sclError(arguments.starts[0], sclErrorUnknownSerialPort);
    return *port;
}

g2serialDevice& deviceArgument(sclTask& task, sclArgumentList& arguments) {
    // The port is resolved first, so an unknown port is reported ahead of an unknown device.
    // findDevice covers the second family; functions that accept both families use anyDevice.
    g2serialDevice* device = task.findDevice(portArgument(task, arguments), arguments.values[1].text);
    if (device == nullptr) throw sclError(arguments.starts[1], sclErrorUnknownDeviceDriver);
    return *device;
}

// The driver object of that name of the device's driver; an internal one only for the
// device's own program.
g2driverObject* findObject(sclTask& task, g2serialDevice& device, const gstr& name) {
    // Every refusal here ends as null: no driver, no such name, an entry of another class, an
    // object not yet defined, or an internal object while the task has no device. The callers
    // report them all as an unknown object.
    if (device.driver == nullptr) return nullptr;
    auto* object = dynamic_cast<g2driverObject*>(device.driver->objects.find(name));
    if (object == nullptr || !object->defined) return nullptr;
    if (object->internal == g2driverObject::internalYes && task.device() == nullptr) return nullptr;
    return object;
}

// --- the driver-object functions

// The values of the visible parameters from first on, from the arguments after the three
// names (error 78 when they run out); returns the index of the first argument left.
size_t argumentValues(sclArgumentList& arguments, const gvalueType* first, jhashParameterValues& values) {
    // Arguments 0 to 2 are the names of port, device, and object or command. With two visible
    // parameters the values are taken from 3 and 4, and 5 is returned; the caller decides whether
    // an argument at 5 is allowed.
    size_t next = 3;
    for (const gvalueType* p = first; p != nullptr; p = p->nextVisible()) {
        // The missing argument has no position of its own, so the error points to the end of the
        // last one given.
        if (next >= arguments.values.size()) throw sclError(arguments.ends.back(), sclErrorTooFewParameters);
        addParameterValue(values, *p, arguments.values[next], arguments.starts[next]);
        ++next;
    }
    return next;
}

// Each type's bit number is its kind, so a kind is tested with accepted & (1u << kind). The value
// of any is 2 + 4 + 8 + 16 = 30. The bit numbers have to match the kind constants of
// g2driverObject, and the parameter functions use the same masks.
enum class objectTypes : unsigned { bistate = 1u << 1, digital = 1u << 2, analog = 1u << 3, string = 1u << 4, any = 30u };
// Returns unsigned and not the enum, so a combination can be passed directly as an accepted mask.
// A single type has to go through typeBits.
constexpr unsigned operator|(objectTypes a, objectTypes b) { return static_cast<unsigned>(a) | static_cast<unsigned>(b); }
constexpr unsigned typeBits(objectTypes t) { return static_cast<unsigned>(t); }
// Tells readObject whether an analog object may be followed by an element number after its
// parameter values.
enum class elementArgument { none, optional };

// One value of a driver object, as the function's arguments select it.
struct objectReading {
    // Set by readObject, which throws rather than return without an object. numbers() relies on
    // this and uses the pointer unchecked.
    g2driverObject* object = nullptr;
    g2driverObjectValue* cell = nullptr;   // null: the device has no value for it at all
    size_t element = 0;                     // analog objects: the element read

    // Has to be asked before the cell is read, since it covers the null cell as well as one that
    // is not usable. The functions then answer 0, off or an empty text instead of raising an
    // error.
    bool flagged() const { return cell == nullptr || !cell->isUsable(); }
    std::vector<double> numbers() const {
        std::vector<double> values;
        std::vector<uint8_t> marks;
        if (cell != nullptr) cell->numbers(values, marks);
        // The length follows the object's declaration, not the cell. With 3 declared elements and
        // a cell holding 5 and 7, the result is 5, 7, 0; surplus numbers are cut off.
        values.resize(static_cast<size_t>(std::max(object->elements, 0)), 0.0);
        return values;
    }
    int8_t sign() const {
        std::vector<double> values;
        std::vector<uint8_t> marks;
        if (cell != nullptr) cell->numbers(values, marks);
        // The marks keep the cell's own length, so the index is checked here; an element without a
        // mark has sign 0.
        return element < marks.size() ? static_cast<int8_t>(marks[element]) : 0;
    }
};

// Reads port, device, object, parameter values and, where permitted, an element number, in that
// order, and finds the cell they select. The type is checked before the parameter values, so a
// wrong object is reported ahead of a wrong value. A missing cell is not an error: it leaves
// reading.cell null.
objectReading readObject(sclTask& task, sclArgumentList& arguments, unsigned accepted,
                         elementArgument elementUse = elementArgument::none) {
    g2serialDevice& device = deviceArgument(task, arguments);
    objectReading reading;
    reading.object = findObject(task, device, arguments.values[2].text);
    if (reading.object == nullptr) throw sclError(arguments.starts[2], sclErrorUnknownDeviceDriverObject);
    const int32_t kind = reading.object->valueKind;
    if (!(accepted & (1u << kind))) throw sclError(arguments.starts[2], sclErrorDeviceDriverObjectIsWrongType);

    jhashParameterValues values;
    size_t next = argumentValues(arguments, reading.object->parameters.firstVisible(), values);
    const auto count = static_cast<size_t>(std::max(reading.object->elements, 1));
    // Without an element argument the last element is read: an object of 4 elements gives index 3.
    // A declared count below 1 is treated as 1, so the subtraction cannot wrap.
    reading.element = count - 1;
    // For a digital object the extra argument is not consumed here and falls through to the error
    // for too many parameters, even where the function permits an element.
    if (elementUse == elementArgument::optional && kind == g2driverObject::kindAnalog && next < arguments.values.size()) {
        uint32_t n = 0;
        if (!arguments.values[next].getPositive(n)) throw sclError(arguments.starts[next], sclErrorPositiveIntegerExpected);
        // Scripts count elements from 1. With 4 elements, 4 becomes index 3 and 5 is refused. The
        // subtraction is unsigned, so a 0 would wrap to 4294967295 and be refused as well.
        if (n - 1 >= count) throw sclError(arguments.starts[next], sclErrorIllegalValue);
        reading.element = n - 1;
        ++next;
    }
    // Points to the end of the last argument that was used, where the list should have stopped.
    if (next < arguments.values.size()) throw sclError(arguments.ends[next - 1], sclErrorTooManyParameters);

    // Uses find at both levels, where the set statements use instance and findOrCreate. An object
    // without a record gives the same null cell as a record without these parameter values.
    if (g2objectValues* record = device.objectValues.find(reading.object->name)) reading.cell = record->find(values);
    return reading;
}

// The position (from 0) that wins against all later ones; ties keep the earliest.
template <class Better>
size_t winningPosition(const std::vector<double>& values, Better better) {
    // The comparison passed in must be strict. For 3, 7, 7 with a > b the result is 1; with >= the
    // later 7 would win and give 2. An empty list gives 0.
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (better(values[i], values[best])) best = i;
    return best;
}

// --- the driver-object statements

class grequestMaskDriverObject : public grequest {
public:
    grequestMaskDriverObject(g2objectValues& record, std::unique_ptr<jhashParameterValues> values, bool masked)
        : record(record), values(std::move(values)), masked(masked) {}
    // One request can reach several leaves: the statement may leave out trailing parameter values,
    // and the visit then runs with the shorter list. The mask is set or cleared at each leaf the
    // visitor is called for.
    void execute() override {
        struct masker : g2driverParameterVisitor {
            void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
                // The unchecked cast requires that the leaves of an object's record are
                // g2driverObjectValue cells.
                static_cast<g2driverObjectValue&>(leaf).setAutoMask(nullptr, masked);
            }
            bool masked = false;
        } visitor;
        // A local struct cannot reach the members of the request around it, so the flag is handed
        // over as a field.
        visitor.masked = masked;
        record.visit(*values, visitor);
    }

    // Not owned. The record belongs to the device's objectValues and has to exist until the item
    // has run, while the parameter values are owned by the item.
    g2objectValues& record;
    std::unique_ptr<jhashParameterValues> values;
    bool masked;
};

// SETDRVOBJVAL and SETDRVOBJVALGL: one value of the cell of exactly these parameter values.
class grequestSetDriverObjectValue : public grequest {
public:
    grequestSetDriverObjectValue(g2objectValues& record, std::unique_ptr<jhashParameterValues> values)
        : record(record), values(std::move(values)) {}
    void execute() override {
        // Setting a value for parameter values not used before creates their cell. If there is no
        // cell even then, or the record has no object, the request ends without a change.
        g2driverObjectValue* cell = record.findOrCreate(*values);
        if (cell == nullptr || record.object == nullptr) return;
        switch (record.object->valueKind) {
            case g2driverObject::kindBistate: cell->setState(nullptr, element, true); break;
            // element has carried the digital number since the statement was parsed; as it came
            // from a uint32_t, the cast back loses nothing.
            case g2driverObject::kindDigital: cell->setInteger(nullptr, static_cast<uint32_t>(element), true); break;
            case g2driverObject::kindAnalog:
                // No element number in the statement means append, so the new number is pushed
                // onto the cell. Otherwise the one element at that index is replaced. Number and
                // sign go in together in both cases.
                if (element < 0) cell->pushNumber(nullptr, value, static_cast<uint8_t>(sign), true);
                else cell->setNumber(nullptr, element, value, static_cast<uint8_t>(sign), true);
                break;
            default: cell->setString(nullptr, text, true); break;
        }
    }

    g2objectValues& record;
    std::unique_ptr<jhashParameterValues> values;
    // A signed 64-bit type holds the whole range of a digital number, up to 4294967295, and still
    // leaves -1 free as the mark for append.
    int64_t element = -1;   // the state, the digital number, or the analog element (-1: append)
    double value = 0;
    int8_t sign = 0;
    gstr text;
};

// Sets the whole array of an analog object in one request. numbers and signs belong together index
// by index, and setAllValues builds both with the same length. They are the item's own vectors, so
// script variables are not touched when it runs.
class grequestSetDriverObjectValues : public grequest {
public:
    grequestSetDriverObjectValues(g2objectValues& record, std::unique_ptr<jhashParameterValues> values,
                                  std::vector<double> numbers, std::vector<uint8_t> signs)
        : record(record), values(std::move(values)), numbers(std::move(numbers)), signs(std::move(signs)) {}
    void execute() override {
        if (g2driverObjectValue* cell = record.findOrCreate(*values)) cell->setNumberArrays(nullptr, numbers, signs, true);
    }

    g2objectValues& record;
    std::unique_ptr<jhashParameterValues> values;
    std::vector<double> numbers;
    std::vector<uint8_t> signs;
};

// Hands the item to the executor and waits until it has run. While the station closes the
// queue deletes it unrun, and the statement ends without effect.
void postAndWait(grequest* item) { gworkQueue::instance().post(item, gworkQueue::posting::waitUntilRun); }

// Reads a value for each visible parameter from first on while a "," follows the word
// before; a "," after the last one is error 79. Returns the word after the values.
sclKeyword* readVisibleValues(sclTask& task, const gvalueType* first, jhashParameterValues& values, sclKeyword* word) {
    // The loop is driven by the separator, not by the parameters. With two parameters and one
    // value given it stops after the first, leaving the second out of values; with three values
    // the third separator meets a null p and is an error.
    for (const gvalueType* p = first; word == &sclWords::parameterSeparator; p = p->nextVisible()) {
        if (p == nullptr) throw sclError(task.wordStart, sclErrorTooManyArguments);
        // Taken before parsing, so a value that parses but does not convert, such as an unknown
        // name, is reported at its start.
        const char* at = task.cursor;
        gvalue v;
        word = task.parseCommandArgument(sclDriverValueMask(p->kind), v, 2);
        addParameterValue(values, *p, v, at);
    }
    return word;
}

// Reads the name and leaves in word what follows it, so the caller can go on from there. Polled
// devices are not looked up here; the driver-object statements work on the second family.
g2serialDevice& readDevice(sclTask& task, jserialPort& port, sclKeyword*& word) {
    gvalue name;
    const char* at = sclReadName(task, 0, word, name);
    g2serialDevice* device = task.findDevice(port, name.text);
    if (device == nullptr) throw sclError(at, sclErrorUnknownDeviceDriver);
    return *device;
}

// What the driver-object statements read before their values: port, device, object and
// the object's parameter values.
struct objectStatement {
    g2driverObject* object = nullptr;
    // Belongs to the device, as object belongs to its driver; the request is given a reference to
    // it.
    g2objectValues* record = nullptr;
    // Owned here until the statement moves it into its request, after which it is null.
    std::unique_ptr<jhashParameterValues> values = std::make_unique<jhashParameterValues>();
    // The word that followed the last argument read. It decides whether more arguments come, and
    // at the end it supplies the statement's return value through statementEndState.
    sclKeyword* word = nullptr;
    // Kept for errors found after the whole prefix has been read, such as a sign given for an
    // object that is not analog.
    const char* objectAt = nullptr;
};

// maskVisible reads visible parameters and may stop early, so a mask can cover several cells.
// setAll goes through the whole declaration and demands a value for each entry, because a set
// request needs exactly one cell.
enum class parameterWalk { maskVisible, setAll };

objectStatement readObjectStatement(sclTask& task, parameterWalk walk) {
    objectStatement s;
    jserialPort& port = sclReadPort(task, 0, s.word);
    g2serialDevice& device = readDevice(task, port, s.word);
    gvalue name;
    s.objectAt = sclReadName(task, 2, s.word, name);
    s.object = findObject(task, device, name.text);
    if (s.object == nullptr) throw sclError(s.objectAt, sclErrorUnknownDeviceDriverObject);
    // instance returns a reference, so unlike readObject there is no case without a record to
    // handle.
    s.record = &device.objectValues.instance(s.object->name);

    if (walk == parameterWalk::maskVisible) {
        // Trailing parameter values may be left out.
        s.word = readVisibleValues(task, s.object->parameters.firstVisible(), *s.values, s.word);
        return s;
    }
    // Follows nextDeclared and not nextVisible, so parameters that the functions skip must be
    // given here too.
    for (const gvalueType* p = s.object->parameters.head; p != nullptr; p = p->nextDeclared) {
        if (s.word != &sclWords::parameterSeparator) throw sclError(task.cursor, sclErrorTooFewArguments);
        const char* at = task.cursor;
        gvalue v;
        s.word = task.parseCommandArgument(sclDriverValueMask(p->kind), v, 0);
        addParameterValue(*s.values, *p, v, at);
    }
    // The value to set still has to come, so the statement may not end after the last parameter.
    // This also catches an object without parameters, for which the loop did not run.
    if (s.word != &sclWords::parameterSeparator) throw sclError(task.cursor, sclErrorTooFewArguments);
    return s;
}

// The statement is read to its end before anything is posted, so a syntax or name error leaves the
// masks as they were. Moving s.values away does not affect s.word, which is still needed for the
// return value.
int maskObjects(sclTask& task, bool masked) {
    objectStatement s = readObjectStatement(task, parameterWalk::maskVisible);
    postAndWait(new grequestMaskDriverObject(*s.record, std::move(s.values), masked));
    return s.word->statementEndState();
}

// Tells the set statements whether a sign goes with the number or, for whole arrays, whether a
// second array of signs follows.
enum class withSign { no, yes };

// The element (from 1) of an analog object, as an index from 0.
int64_t elementOf(const gvalue& argument, const char* at, const g2driverObject& object) {
    // Follows the same rule as readObject: 1 becomes index 0, and a declared count below 1 is
    // treated as 1, so that element 1 is accepted and 2 is not.
    uint32_t n = 0;
    if (!argument.getPositive(n)) throw sclError(at, sclErrorPositiveIntegerExpected);
    if (n - 1 >= static_cast<uint32_t>(std::max(object.elements, 1))) throw sclError(at, sclErrorIllegalValue);
    return static_cast<int64_t>(n) - 1;
}

// Reads one value in the form the object's kind calls for and posts it. The sign check comes right
// after the prefix, before a value is parsed, and points back to the object's name.
int setOneValue(sclTask& task, withSign signed_) {
    objectStatement s = readObjectStatement(task, parameterWalk::setAll);
    const int32_t kind = s.object->valueKind;
    if (signed_ == withSign::yes && kind != g2driverObject::kindAnalog)
        throw sclError(s.objectAt, sclErrorDeviceDriverObjectIsWrongType);
    // Held by a unique_ptr while the rest is parsed, since the parser and the checks below may
    // throw; the item is then freed without being posted.
    auto item = std::make_unique<grequestSetDriverObjectValue>(*s.record, std::move(s.values));
    // A reference, so what the parser returns goes straight into s.word and the return value is
    // taken from the last word read.
    sclKeyword*& word = s.word;
    const char* at = task.cursor;
    gvalue v;
    switch (kind) {
        case g2driverObject::kindBistate:
            word = task.parseCommandArgument(gvalue::kindBoolean, v, 1);
            item->element = v.number.boolean ? 1 : 0;
            break;
        case g2driverObject::kindDigital: {
            word = task.parseCommandArgument(sclDriverValueMask(kind), v, 1);
            gregisterValue number;
            // Turns a name or a number into the stored number by the same rules as a parameter
            // value, including the rounding and the refusal of unknown names.
            sclDriverTypedValue(kind, s.object->valueNames, v, at, number);
            item->element = number.number;
            break;
        }
        case g2driverObject::kindAnalog: {
            // [element,] value[, sign]: the first number is the element when as many
            // numbers follow it as the statement needs after the value.
            const bool needsSign = signed_ == withSign::yes;
            bool secondRead = false;
            gvalue second;
            word = task.parseCommandArgument(gvalue::kindReal, v, needsSign ? 0 : 2);
            if (word == &sclWords::parameterSeparator) {
                word = task.parseCommandArgument(gvalue::kindReal, second, needsSign ? 2 : 1);
                secondRead = true;
            }
            // Without sign, "2, 7.5" sets index 1 to 7.5 and "7.5" alone appends. With sign, "7.5,
            // -1" appends 7.5 with sign -1, and in "2, 7.5, -1" the separator after the second
            // number shows that the 2 was an element.
            const bool elementGiven = needsSign ? word == &sclWords::parameterSeparator : secondRead;
            if (elementGiven) {
                // The position passed is that of the first number, which has only now turned out
                // to be the element.
                item->element = elementOf(v, at, *s.object);
                item->value = second.number.real;
                if (needsSign) {
                    gvalue sign;
                    word = task.parseCommandArgument(gvalue::kindReal, sign, 1);
                    item->sign = signOf(sign.number.real);
                }
            } else {
                item->value = v.number.real;
                if (needsSign) item->sign = signOf(second.number.real);
            }
            break;
        }
        default:
            word = task.parseCommandArgument(gvalue::kindString, v, 1);
            item->text.assignFrom(v.text);
            break;
    }
    // Ownership goes to the queue here. Parsing is finished, and the call returns once the item
    // has been run or deleted.
    postAndWait(item.release());
    return word->statementEndState();
}

// Element n = 1 .. count of a numerical array; an element outside the array reads as 0.
double arrayElement(const sclVariableReference& array, int32_t n) {
    double x = 0;
    if (!array.variable->getRealElement(n, x)) return 0;
    return x;
}

// Copies the script's arrays into vectors before posting, so the executor does not read script
// variables. The object has to be analog, with or without signs.
int setAllValues(sclTask& task, withSign signed_) {
    objectStatement s = readObjectStatement(task, parameterWalk::setAll);
    if (s.object->valueKind != g2driverObject::kindAnalog) throw sclError(s.objectAt, sclErrorDeviceDriverObjectIsWrongType);
    sclVariableReference numbers, signs;
    s.word = task.parseReferenceArgument(sclVariable::kindNumber, numbers, signed_ == withSign::yes ? 0 : 1, 1);
    if (signed_ == withSign::yes) s.word = task.parseReferenceArgument(sclVariable::kindNumber, signs, 1, 1);
    // The object's declaration sets the length, not the script's array. With 4 elements and an
    // array holding 5 and 7, the request carries 5, 7, 0, 0; entries beyond the fourth are
    // ignored.
    const int32_t count = std::max(s.object->elements, 1);
    std::vector<double> values(static_cast<size_t>(count), 0.0);
    // These marks stay 0 when the statement has no signs, so the stored signs are replaced by 0
    // rather than kept.
    std::vector<uint8_t> marks(static_cast<size_t>(count), 0);
    for (int32_t n = 1; n <= count; ++n) {
        values[static_cast<size_t>(n - 1)] = arrayElement(numbers, n);
        if (signed_ == withSign::yes) marks[static_cast<size_t>(n - 1)] = static_cast<uint8_t>(signOf(arrayElement(signs, n)));
    }
    postAndWait(new grequestSetDriverObjectValues(*s.record, std::move(s.values), std::move(values), std::move(marks)));
    return s.word->statementEndState();
}

// --- driver and trigger parameters

const gregisterValue& driverParameter(sclTask& task, sclArgumentList& arguments, unsigned accepted) {
    // Looks up the declaration first, as it decides whether the parameter exists and which kind it
    // has. The result is a reference into the device's values or to the shared zero value, so the
    // callers read it at once and do not keep it.
    g2serialDevice& device = deviceArgument(task, arguments);
    const gvalueType* declared = device.driver != nullptr ? device.driver->parameters.find(arguments.values[2].text) : nullptr;
    // A declaration with kind 0 is treated as if there were none. Testing it here also keeps 0 out
    // of the shift below.
    if (declared == nullptr || declared->kind == 0) throw sclError(arguments.starts[2], sclErrorUnknownDeviceDriverParameter);
    if (!(accepted & (1u << declared->kind))) throw sclError(arguments.starts[2], sclErrorDeviceDriverParameterIsWrongType);
    const gregisterValue* own = device.parameterValues.find(declared->name);
    // A device's own value counts if it has the declared kind. With no value, or one of another
    // kind, the zero value of the declared kind is given, so the caller can read the field it
    // expects.
    return own != nullptr && own->kind == declared->kind ? *own : gregisterValue::zero(declared->kind);
}

// Trigger parameters hang on the task and not on a device, so one name is enough. The kind tested
// is that of the value itself, as there is no fallback to a zero value here.
const gregisterValue& triggerParameter(sclTask& task, sclArgumentList& arguments, unsigned accepted) {
    const gregisterValue* value = task.findTriggerParameterValue(arguments.values[0].text);
    if (value == nullptr) throw sclError(arguments.starts[0], sclErrorUnknownTriggerObjectParameter);
    if (!(accepted & (1u << value->kind))) throw sclError(arguments.starts[0], sclErrorTriggerObjectParameterIsWrongType);
    return *value;
}

double numberOf(const gregisterValue& value) {
    // Digital values sit in number and analog ones in real, so the field is chosen by kind. The
    // callers have already refused strings and bistates.
    return value.kind == g2driverObject::kindAnalog ? value.real : static_cast<double>(value.number);
}

// --- device state

// A device of either family by name: the second family first, unless asked otherwise.
enum class familyFirst { second, first };
// The order matters when a port has a device of the same name in both families: the first one
// found is used, and the other cannot be reached by that function.
gdriver& anyDevice(sclTask& task, sclArgumentList& arguments, familyFirst order) {
    jserialPort& port = portArgument(task, arguments);
    const gstr& name = arguments.values[1].text;
    gdriver* found = nullptr;
    if (order == familyFirst::second) {
        found = task.findDevice(port, name);
        if (found == nullptr) found = task.findPolledDevice(port, name);
    } else {
        found = task.findPolledDevice(port, name);
        if (found == nullptr) found = task.findDevice(port, name);
    }
    if (found == nullptr) throw sclError(arguments.starts[1], sclErrorUnknownDeviceDriver);
    return *found;
}

// The entry of a first-family device's table by name, defined and of that kind, or null.
template <class Entry>
Entry* entryOfKind(jhashDatabaseTable* table, const gstr& name, int32_t kind) {
    if (table == nullptr) return nullptr;
    // The cast is unchecked, so the caller must name the class that this table holds. The kind
    // test afterwards separates entries of the same class, and an entry of another kind is
    // reported as unknown.
    auto* entry = static_cast<Entry*>(table->find(name));
    return entry != nullptr && entry->kind == kind ? entry : nullptr;
}

// The second-family command record of that name, bound to its command, or null.
g2deviceCommand* commandRecord(g2serialDevice& device, const gstr& name) {
    g2deviceCommand* record = device.commandRecords.find(name);
    // Callers go on to read the command's parameters through command(), so a record not yet bound
    // to one is treated as missing.
    return record != nullptr && record->command() != nullptr ? record : nullptr;
}

greceiveEntry* namedEntry(const std::vector<greceiveEntry*>& entries, const gstr& name) {
    // Slots may be null or hold an entry that is not present; both are passed over. With equal
    // names the first present entry wins.
    for (greceiveEntry* entry : entries)
        if (entry != nullptr && entry->present && entry->name == name) return entry;
    return nullptr;
}

// The two kinds of error entry, holding a number or a text. The error functions test them before
// reading, so a numeric entry has no text and a text entry has the number 0.
constexpr int32_t entryNumber = 1;
constexpr int32_t entryText = 2;

// --- enable and disable

enum class switchTo : int32_t { off = 0, on = 1 };

// The start every switch shares: the port read and parked for the statement; the body
// reads the rest. A park cut short by a stop ends the program.
template <class Body>
int onParkedPort(sclTask& task, Body body) {
    sclKeyword* word = nullptr;
    // Saved before the name is read, because the hold may have to report an error at the port
    // after the cursor has moved on.
    const char* portAt = task.cursor;
    jserialPort& port = sclReadPort(task, 0, word);
    // The hold lives until this function returns, so the port is still parked while the body
    // parses and waits for its request. Moving it into a narrower scope would end that early.
    sclPortHold hold(task, port, portAt, sclPortHold::ownGrab::take);
    // The body is not run, so the rest of the statement stays unread and nothing is switched.
    if (hold.stopped()) return sclPortHold::endProgram;
    return body(port);
}

int switchDevice(sclTask& task, switchTo flag) {
    return onParkedPort(task, [&](jserialPort& port) {
        sclKeyword* word = nullptr;
        gvalue name;
        const char* at = sclReadName(task, 1, word, name);
        // With the same name in both families, the second-family device is switched, the same
        // choice deviceEnabled makes when it reads the state.
        gdriver* device = task.findDevice(port, name.text);
        if (device == nullptr) device = task.findPolledDevice(port, name.text);
        if (device == nullptr) throw sclError(at, sclErrorUnknownDeviceDriver);
        postAndWait(new grequestSetDeviceEnabled(*device, static_cast<int32_t>(flag), 1));
        return word->statementEndState();
    });
}

int switchCommand(sclTask& task, switchTo flag) {
    return onParkedPort(task, [&](jserialPort& port) {
        sclKeyword* word = nullptr;
        gvalue deviceName, commandName;
        const char* deviceAt = sclReadName(task, 0, word, deviceName);
        // Which family the device belongs to has to be known before the command name is read: a
        // second-family command may be followed by parameter values, a polled one may not.
        if (g2serialDevice* device = task.findDevice(port, deviceName.text)) {
            const char* commandAt = sclReadName(task, 2, word, commandName);
            g2deviceCommand* record = commandRecord(*device, commandName.text);
            if (record == nullptr) throw sclError(commandAt, sclErrorUnknownDeviceCommand);
            auto values = std::make_unique<jhashParameterValues>();
            // Values may be left out from the end, so the request can go out with fewer values
            // than the command has visible parameters.
            word = readVisibleValues(task, record->command()->parameters.firstVisible(), *values, word);
            postAndWait(new grequestSetG2CommandEnabled(*record, std::move(values), flag == switchTo::on));
            return word->statementEndState();
        }
        gdriverPolled* device = task.findPolledDevice(port, deviceName.text);
        if (device == nullptr) throw sclError(deviceAt, sclErrorUnknownDeviceDriver);
        const char* commandAt = sclReadName(task, 1, word, commandName);
        // Commands and messages are told apart by kind, so an entry with the right name but
        // another kind is reported as an unknown command.
        auto* command = entryOfKind<gdriverCommandDef>(device->commands.get(), commandName.text, gdriverCommandDef::command);
        if (command == nullptr) throw sclError(commandAt, sclErrorUnknownDeviceCommand);
        postAndWait(new grequestSetCommandEnabled(*command, static_cast<int32_t>(flag)));
        return word->statementEndState();
    });
}

int switchMessage(sclTask& task, switchTo flag) {
    return onParkedPort(task, [&](jserialPort& port) {
        sclKeyword* word = nullptr;
        // Messages are looked up on polled devices, so a second-family device name is not accepted
        // here, unlike in the device and command switches.
        gdriverPolled& device = sclReadPolledDevice(task, port, 0, word);
        gvalue messageName;
        const char* at = sclReadName(task, 1, word, messageName);
        auto* message = entryOfKind<gdriverResponse>(device.responses.get(), messageName.text, gdriverResponse::message);
        if (message == nullptr) throw sclError(at, sclErrorUnknownDeviceMessage);
        postAndWait(new grequestSetMessageEnabled(*message, static_cast<int32_t>(flag)));
        return word->statementEndState();
    });
}

}  // namespace

namespace sclDriverWords {

// --- driver objects

void objectInError(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::any));
    // Asks hasValue and not flagged(), so a cell that has a value but is not usable does not count
    // as being in error, although objectValue answers 0 for it.
    setFlag(result, r.cell == nullptr || !r.cell->hasValue());
}

void objectMasked(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::any));
    // Masked and suspended give the same answer. Without a cell there is nothing to mask, so the
    // answer is off.
    setFlag(result, r.cell != nullptr && (r.cell->isAutoMasked() || r.cell->isSuspended()));
}

void objectValue(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // The element argument has an effect for analog objects; without it the last element is read.
    // An object that is flagged answers 0, not an error.
    objectReading r = readObject(task, arguments, objectTypes::digital | objectTypes::analog, elementArgument::optional);
    double x = 0;
    if (!r.flagged()) x = r.object->valueKind == g2driverObject::kindDigital ? r.cell->integer() : r.numbers()[r.element];
    sclSetReal(result, x);
}

void objectText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, objectTypes::digital | objectTypes::string);
    gstr text = emptyText();
    if (!r.flagged()) {
        if (r.object->valueKind == g2driverObject::kindDigital) {
            // A digital object answers with the name of its current number, and a number without a
            // name gives the empty text.
            const gstr& name = r.object->valueNames.nameOf(r.cell->integer());
            if (!name.isNull()) text.assignFrom(name);
        } else {
            text = r.cell->text();
            // The answer is empty rather than null, whichever way the text is missing.
            if (text.isNull()) text = emptyText();
        }
    }
    result.setString(std::move(text));
}

void objectState(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::bistate));
    // The flagged test comes first because the cell may be null.
    setFlag(result, !r.flagged() && r.cell->state() != 0);
}

void objectSide(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::analog), elementArgument::optional);
    // Answers -1, 0 or 1 for the chosen element, the last one by default. 0 also stands for a
    // value that is not usable.
    sclSetReal(result, r.flagged() ? 0 : r.sign());
}

void objectHighest(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::analog));
    // The position counts from 0, while the element argument of objectValue counts from 1: for 3,
    // 9, 4 the answer is 1, and element 2 reads the 9. An object without a usable value answers 0,
    // just as when the first element wins.
    sclSetReal(result, r.flagged() ? 0 : static_cast<double>(winningPosition(r.numbers(), [](double a, double b) { return a > b; })));
}

void objectLowest(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    objectReading r = readObject(task, arguments, typeBits(objectTypes::analog));
    sclSetReal(result, r.flagged() ? 0 : static_cast<double>(winningPosition(r.numbers(), [](double a, double b) { return a < b; })));
}

void parameterNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, numberOf(driverParameter(task, arguments, objectTypes::digital | objectTypes::analog)));
}

void parameterText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // A parameter whose text is null answers null, not the empty text that objectText would give.
    setText(result, driverParameter(task, arguments, typeBits(objectTypes::string)).text);
}

void parameterState(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, driverParameter(task, arguments, typeBits(objectTypes::bistate)).number != 0);
}

void triggerNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    sclSetReal(result, numberOf(triggerParameter(task, arguments, objectTypes::digital | objectTypes::analog)));
}

void triggerText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // A string parameter answers its own text, null included. A digital one answers the name of
    // its number, or an empty text if there is no declaration or no name.
    const gregisterValue& value = triggerParameter(task, arguments, objectTypes::digital | objectTypes::string);
    if (value.kind == g2driverObject::kindString) {
        setText(result, value.text);
        return;
    }
    gstr text = emptyText();
    // The value carries the number but not the names, so the declaration is looked up separately.
    if (const gvalueType* declared = task.findTriggerParameter(arguments.values[0].text)) {
        const gstr& name = declared->valueName(value.number);
        if (!name.isNull()) text.assignFrom(name);
    }
    result.setString(std::move(text));
}

void triggerState(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, triggerParameter(task, arguments, typeBits(objectTypes::bistate)).number != 0);
}

int maskObject(sclTask& task) { return maskObjects(task, true); }
int unmaskObject(sclTask& task) { return maskObjects(task, false); }
int setObjectValue(sclTask& task) { return setOneValue(task, withSign::no); }
int setObjectValueWithSide(sclTask& task) { return setOneValue(task, withSign::yes); }
int setObjectValues(sclTask& task) { return setAllValues(task, withSign::no); }
int setObjectValuesWithSides(sclTask& task) { return setAllValues(task, withSign::yes); }

// --- device state

void deviceEnabled(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, anyDevice(task, arguments, familyFirst::second).enabled.load() != 0);
}

void deviceReady(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // A device's initialisation is pending until its lists have run to their end, so a
    // running one counts as pending too.
    gdriver& device = anyDevice(task, arguments, familyFirst::first);
    // Both states are needed: a device that has finished its initialisation but is switched off is
    // not ready. The polled family is searched first here, the reverse of deviceEnabled.
    setFlag(result, device.initState.load() == 0 && device.enabled.load() != 0);
}

void messageEnabled(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    jserialPort& port = portArgument(task, arguments);
    gdriverPolled* device = task.findPolledDevice(port, arguments.values[1].text);
    if (device == nullptr) throw sclError(arguments.starts[1], sclErrorUnknownDeviceDriver);
    auto* message = entryOfKind<gdriverResponse>(device->responses.get(), arguments.values[2].text, gdriverResponse::message);
    if (message == nullptr) throw sclError(arguments.starts[2], sclErrorUnknownDeviceMessage);
    // A message counts as enabled only together with its device, so switching the device off turns
    // the answer to off without changing the message's own flag.
    setFlag(result, message->enabled.load() != 0 && device->enabled.load() != 0);
}

void portSuspended(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, portArgument(task, arguments).scriptSuspended() != 0);
}

void commandEnabled(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    jserialPort& port = portArgument(task, arguments);
    const gstr& commandName = arguments.values[2].text;
    g2serialDevice* device = task.findDevice(port, arguments.values[1].text);
    if (device == nullptr) {
        gdriverPolled* polled = task.findPolledDevice(port, arguments.values[1].text);
        if (polled == nullptr) throw sclError(arguments.starts[1], sclErrorUnknownDeviceDriver);
        // Looks in the table directly instead of through entryOfKind, because an entry of another
        // kind gets a different error here from a name that does not exist.
        auto* command = polled->commands ? static_cast<gdriverCommandDef*>(polled->commands->find(commandName)) : nullptr;
        if (command == nullptr) throw sclError(arguments.starts[2], sclErrorUnknownDeviceCommand);
        if (command->kind != gdriverCommandDef::command) throw sclError(arguments.starts[2], sclErrorUnknownDeviceMessage);
        // Commands of a polled device take no parameter values, so exactly the three names are
        // accepted.
        if (arguments.values.size() > 3) throw sclError(arguments.ends[2], sclErrorTooManyParameters);
        // A command without a device counts as enabled without a look at its own flag; otherwise
        // both flags have to be on.
        setFlag(result, command->device == nullptr || (command->enabled.load() && command->device->enabled.load()));
        return;
    }
    g2deviceCommand* record = commandRecord(*device, commandName);
    if (record == nullptr) throw sclError(arguments.starts[2], sclErrorUnknownDeviceCommand);
    jhashParameterValues values;
    // A value is required for each visible parameter, whereas the enable and disable statements
    // may leave out trailing ones: the question is about one combination of values, not a group.
    size_t next = argumentValues(arguments, record->command()->parameters.firstVisible(), values);
    if (next < arguments.values.size()) throw sclError(arguments.ends[next - 1], sclErrorTooManyParameters);
    setFlag(result, device->enabled.load() != 0 && record->isActive(values));
}

void lastSucceeded(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    // This and the next two functions each compare the state of the task's custom poll with one
    // outcome, so at most one of them is on for a given state. The poll info is used unchecked and
    // has to exist.
    setFlag(result, task.getCustomPollInfo()->state.load() == greceiveState::idle);
}
void lastTimedOut(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    setFlag(result, task.getCustomPollInfo()->state.load() == greceiveState::timedOut);
}
void lastFailed(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    setFlag(result, task.getCustomPollInfo()->state.load() == greceiveState::errorReply);
}

void lastErrorNumber(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    const greceiveEntry* entry = task.getCustomPollInfo()->errorEntry;
    // Answers 0 both when the poll has no error entry and when the entry is a text, so an error
    // whose own number is 0 looks the same.
    sclSetReal(result, entry != nullptr && entry->kind == entryNumber ? static_cast<double>(entry->number) : 0.0);
}

void lastErrorText(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    const greceiveEntry* entry = task.getCustomPollInfo()->errorEntry;
    // Without a text entry the answer is the null text, not an empty one.
    setText(result, entry != nullptr && entry->kind == entryText ? entry->text : noText());
}

void lastReplyText(sclTask& task, gvalue& result, sclArgumentList&, const char*) {
    const greceiveEntry* entry = task.getCustomPollInfo()->replyEntry;
    setText(result, entry != nullptr ? entry->text : noText());
}

void namedReplyText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // Searches the replies of the custom poll by name, where lastReplyText takes its single reply
    // entry. An unknown name is not an error and gives the null text.
    const greceiveEntry* entry = namedEntry(task.getCustomPollInfo()->replies, arguments.values[0].text);
    setText(result, entry != nullptr ? entry->text : noText());
}

void namedErrorNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    // An unknown name and a text entry both give 0, as in lastErrorNumber, so a misspelt name
    // raises no error.
    const greceiveEntry* entry = namedEntry(task.getCustomPollInfo()->errors, arguments.values[0].text);
    sclSetReal(result, entry != nullptr && entry->kind == entryNumber ? static_cast<double>(entry->number) : 0.0);
}

void namedErrorText(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    const greceiveEntry* entry = namedEntry(task.getCustomPollInfo()->errors, arguments.values[0].text);
    setText(result, entry != nullptr && entry->kind == entryText ? entry->text : noText());
}

// --- enable and disable

int disableDevice(sclTask& task) { return switchDevice(task, switchTo::off); }
int enableDevice(sclTask& task) { return switchDevice(task, switchTo::on); }
int disableCommand(sclTask& task) { return switchCommand(task, switchTo::off); }
int enableCommand(sclTask& task) { return switchCommand(task, switchTo::on); }
int disableMessage(sclTask& task) { return switchMessage(task, switchTo::off); }
int enableMessage(sclTask& task) { return switchMessage(task, switchTo::on); }

}  // namespace sclDriverWords
