/*
 * Lets programs read and change registers by name. A function finds the register in the local
 * table, checks the class of its supplement where it needs one, and turns the state into a result;
 * for a masked or invalid register the value functions give 0, FALSE or an empty text. A statement
 * parses its arguments in order from the task's cursor, checks them, and only then posts a request
 * and waits, or calls the register's own store or revert, so a faulty argument leaves the register
 * as it was. It returns the end state of the word that ended its last argument.
 */
#include "scl/sclregisterwords.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "foundation/gmutex.h"
#include "foundation/gworkqueue.h"
#include "registers/ganalogsupplement.h"
#include "station/gobjectkind.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterrequests.h"
#include "registers/gstringsupplement.h"
#include "scl/sclarguments.h"
#include "scl/sclerror.h"
#include "scl/scltask.h"

namespace {

using supplementClass = decltype(gregisterSupplement::analogClass);

// The register of the local station of that name (letter case counting), or error 93 at
// the start of the name.
gregister& registerNamed(const gstr& name, const char* at) {
    // A null result stays null through the cast, so the test that follows catches a name the table
    // does not hold.
    auto* reg = static_cast<gregister*>(localRegisterTable().find(name));
    if (!reg) throw sclError(at, sclErrorUnknownRegister);
    return *reg;
}

// The register's supplement when it has the class, else error 103 at the start of the name.
template <class Supplement>
Supplement& supplementOf(gregister& reg, supplementClass wanted, const char* at) {
    // The class code is compared before the cast because static_cast checks nothing itself. A
    // register without a supplement gets the same error as one of another class.
    gregisterSupplement* supplement = reg.getSupplement();
    if (!supplement || supplement->classCode() != wanted) throw sclError(at, sclErrorRegisterIsWrongType);
    return static_cast<Supplement&>(*supplement);
}

// The value functions share this test. REGERR% needs its own, since it must tell an invalid
// register from a masked one.
bool maskedOrInvalid(const gregister& reg) { return reg.isMasked() || reg.invalid() != 0; }

// --- the functions' side

gregister& namedRegister(sclArgumentList& arguments) { return registerNamed(arguments.values[0].text, arguments.starts[0]); }

// Looks the register up once and, when asked, also hands it out through reg, so a caller can test
// mask and validity on the same register whose supplement it reads.
template <class Supplement>
Supplement& namedSupplement(sclArgumentList& arguments, supplementClass wanted, gregister** reg = nullptr) {
    gregister& found = namedRegister(arguments);
    if (reg) *reg = &found;
    return supplementOf<Supplement>(found, wanted, arguments.starts[0]);
}

void setNumber(gvalue& result, double x) { sclSetReal(result, x); }
// A result of string kind is first set to the number 0; the flag itself then goes in as 1 or 0.
void setFlag(gvalue& result, bool on) {
    if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
    result.setBoolean(on ? 1 : 0);
}
void setText(gvalue& result, gstr&& text) { result.setString(std::move(text)); }
// Null and empty texts are told apart here: digitalName and stringValue start from this text and
// keep or restore it when the register yields a null one.
gstr emptyText() {
    gstr text;
    text.assignFrom(gstr::emptyString);
    return text;
}

// The values and sides of the analog register the first argument names; none when it is
// masked or invalid, and its values then read as 0.
struct analogReading {
    std::vector<double> values;
    // Runs parallel to values: with values 5, 9, 9 and sides 0, 1, -1 the second element is 9 with
    // side 1.
    std::vector<int8_t> sides;
    bool none = false;
};

analogReading readAnalog(sclArgumentList& arguments) {
    gregister* reg = nullptr;
    auto& supplement = namedSupplement<ganalogSupplement>(arguments, gregisterSupplement::analogClass, &reg);
    analogReading reading;
    supplement.getValues(reading.values, reading.sides);
    // The values are read in any case and only marked, so the element argument can still be
    // checked against the real count.
    reading.none = maskedOrInvalid(*reg);
    return reading;
}

// The element ANAVAL and ANAGL read: the last one, or the one the second argument names
// (counted from 1). -1 for a register without elements.
int64_t chosenElement(sclArgumentList& arguments, size_t count) {
    // Checked before the second argument is looked at, so a third argument is reported even when
    // the element number is wrong too. The error stands where the second argument ends.
    if (arguments.values.size() > 2) throw sclError(arguments.ends[1], sclErrorTooManyParameters);
    if (arguments.values.size() < 2) return static_cast<int64_t>(count) - 1;
    uint32_t n = 0;
    if (!arguments.values[1].getPositive(n)) throw sclError(arguments.starts[1], sclErrorPositiveIntegerExpected);
    // getPositive has refused 0, so n - 1 cannot wrap. With three elements, n = 3 gives index 2
    // and n = 4 is an error; with none, every n is an error, so -1 comes back only when the
    // element is left out.
    if (n - 1 >= count) throw sclError(arguments.starts[1], sclErrorIllegalValue);
    return static_cast<int64_t>(n) - 1;
}

// The position (from 0) whose value wins against all later ones; ties keep the earliest.
template <class Better>
int64_t winningPosition(const std::vector<double>& values, Better better) {
    // The comparison must be strict for ties to keep the earliest place. For 5, 9, 9 and
    // "greater", best moves from 0 to 1 and stays there, as the last 9 is not greater than the
    // first. An empty list gives 0 without an element being read.
    int64_t best = 0;
    for (size_t i = 1; i < values.size(); ++i)
        if (better(values[i], values[static_cast<size_t>(best)])) best = static_cast<int64_t>(i);
    return best;
}

// --- the statements' side

// Reads the register's name (a string argument) and finds the register.
gregister& readRegister(sclTask& task, int positionFlag, sclKeyword*& word) {
    // Taken before parsing moves the cursor on, so that an unknown name is reported at its first
    // character.
    const char* at = task.cursor;
    gvalue name;
    // The position flag tells the parser what may follow: callers pass 0 when another argument
    // must come, 1 for the last one, and 2 where either is allowed. The word that ended the
    // argument goes back through word.
    word = task.parseCommandArgument(gvalue::kindString, name, positionFlag);
    return registerNamed(name.text, at);
}

template <class Supplement>
Supplement& readSupplement(sclTask& task, supplementClass wanted, int positionFlag, sclKeyword*& word,
                           gregister** reg = nullptr) {
    // Kept here as well as in readRegister, so that a wrong class is reported at the same place as
    // an unknown name.
    const char* at = task.cursor;
    gregister& found = readRegister(task, positionFlag, word);
    if (reg) *reg = &found;
    return supplementOf<Supplement>(found, wanted, at);
}

// Callers need word as much as the number: it shows whether a separator followed, and the last one
// decides the statement's end state.
double readNumber(sclTask& task, int positionFlag, sclKeyword*& word) {
    gvalue value;
    word = task.parseCommandArgument(gvalue::kindReal, value, positionFlag);
    return value.number.real;
}

// A change made on the executor by a function of the statement.
class registerChange : public grequest {
public:
    // The request holds its own copy of the function, so the values captured in it last until the
    // executor has run it or the queue deletes it.
    explicit registerChange(std::function<void()> change) : m_change(std::move(change)) {}
    void execute() override { m_change(); }

private:
    std::function<void()> m_change;
};

// Hands the item to the executor and waits until it has run. While the station closes the
// queue deletes it unrun, and the statement ends without effect.
void postAndWait(grequest* item) { gworkQueue::instance().post(item, gworkQueue::posting::waitUntilRun); }
// The new request passes to the queue with the post, so callers neither keep nor delete it.
void changeAndWait(std::function<void()> change) { postAndWait(new registerChange(std::move(change))); }

// Must be given the word from the last argument parsed; an earlier one would only be the separator
// between two arguments.
int endState(sclKeyword* word) { return word->statementEndState(); }

// -1, 0 or 1: the side of a greater/less argument, after rounding to 33 bits.
int8_t sideOf(double x) {
    // The sign is taken from the rounded number and its size is dropped: -0.2 gives -1 and 3 gives
    // 1.
    double r = gvalue::roundTo33Bits(x);
    return static_cast<int8_t>(r < 0 ? -1 : r > 0 ? 1 : 0);
}

// The register's element count; while a device has not fixed it yet, the number of values
// it holds.
int32_t elementCountOf(const ganalogSupplement& supplement) {
    // A negative count is the mark for "not fixed yet". The sides fetched further down are
    // dropped, as only the number of values matters, and that may be 0.
    int32_t count = supplement.getElementCount();
    if (count >= 0) return count;
    std::vector<double> values;
    std::vector<int8_t> flags;
    supplement.getValues(values, flags);
    return static_cast<int32_t>(values.size());
}

// The element argument of SETANAVAL and SETANAVALGL (from 1), as an index from 0.
int32_t elementIndex(const gvalue& value, const char* at, const ganalogSupplement& supplement) {
    uint32_t n = 0;
    if (!value.getPositive(n)) throw sclError(at, sclErrorPositiveIntegerExpected);
    // The count is never negative here, so the cast to unsigned keeps it, and n is at least 1. In
    // SETANAVAL "Level", 2, 6 the 2 becomes index 1; on a register without elements every n is an
    // error.
    if (n - 1 >= static_cast<uint32_t>(elementCountOf(supplement))) throw sclError(at, sclErrorIllegalValue);
    return static_cast<int32_t>(n - 1);
}

// Appends (index -1) or sets one element, with its side.
void postAnalogValue(ganalogSupplement& supplement, int32_t index, double value, int8_t side) {
    // The function takes copies of the pointer and the numbers, not references to this call's
    // variables. An append drops the oldest value: 5, 9, 9 with 7 appended becomes 9, 9, 7. Index
    // -1 is free as a mark because elementIndex gives 0 or more.
    ganalogSupplement* target = &supplement;
    changeAndWait([target, index, value, side] {
        if (index < 0) target->shiftValue(value, side, 1);
        else target->setElement(index, value, side, 1);
    });
}

// Element n = 1 .. count of a numerical array; an element outside the array reads as 0.
double arrayElement(const sclVariableReference& array, int32_t n) {
    double x = 0;
    if (!array.variable->getRealElement(n, x)) return 0;
    return x;
}

int postAnalogArrays(sclTask& task, int withSides) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, 0, word);
    sclVariableReference values;
    // The value array is the last argument only when no sides are wanted, hence the changing
    // position flag.
    word = task.parseReferenceArgument(sclVariable::kindNumber, values, withSides ? 0 : 1, 1);
    sclVariableReference sides;
    if (withSides) word = task.parseReferenceArgument(sclVariable::kindNumber, sides, 1, 1);
    // The register's count sets the size, not the array's: further array elements are not read,
    // and missing ones become 0. An array holding 1 and 2 sets a register of three to 1, 2, 0.
    int32_t count = elementCountOf(supplement);
    std::vector<double> raw(static_cast<size_t>(count), 0.0);
    // Without a side array these zeros are sent as they are, so SETANAVALS also resets the sides.
    std::vector<int8_t> flags(static_cast<size_t>(count), 0);
    for (int32_t n = 1; n <= count; ++n) {
        raw[static_cast<size_t>(n - 1)] = arrayElement(values, n);
        if (withSides) flags[static_cast<size_t>(n - 1)] = sideOf(arrayElement(sides, n));
    }
    // Both vectors are moved into the request and must not be used after this line.
    postAndWait(new grequestSetAnalogValues(&supplement, std::move(raw), std::move(flags)));
    return endState(word);
}

// The numbers matter, as changeLimit passes the side on to the request as an int.
enum class limitSide { low = 0, high = 1 };
enum class limitChange { clear, set };

// The limit statements: a cleared limit lies beyond every value; a set one is the number
// after the name.
int changeLimit(sclTask& task, limitSide side, limitChange change) {
    sclKeyword* word = nullptr;
    bool clear = change == limitChange::clear;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, clear ? 1 : 0, word);
    // The number is parsed only when a limit is set; for a clear, the name was already parsed as
    // the last argument. The low side needs -DBL_MAX, because DBL_MIN is the smallest positive
    // normal number, not the most negative one.
    double limit = !clear ? readNumber(task, 1, word) : side == limitSide::high ? DBL_MAX : -DBL_MAX;
    postAndWait(new grequestSetAnalogLimit(&supplement, static_cast<int>(side), limit));
    return endState(word);
}

// MASK and UNMASK: the user's mask, with its log line.
int maskByUser(sclTask& task, int32_t masked) {
    sclKeyword* word = nullptr;
    gregister& reg = readRegister(task, 1, word);
    // The current mask is not looked at here: a repeated MASK is posted like the first.
    postAndWait(new grequestSetMaskedByUser(&reg, masked, 0));
    return endState(word);
}

// A statement that names only the register and makes one change to it.
int changeNamedRegister(sclTask& task, void (gregister::*change)(bool), bool flag) {
    sclKeyword* word = nullptr;
    gregister* reg = &readRegister(task, 1, word);
    // The setter arrives as a member pointer and is called inside the posted function, so the flag
    // changes on the executor and not in the program's thread.
    changeAndWait([reg, change, flag] { (reg->*change)(flag); });
    return endState(word);
}

// The text argument of the name and log-text statements: an empty text takes the
// program's setting away, as a revert does.
gstr readSetting(sclTask& task, sclKeyword*& word) {
    gvalue value;
    word = task.parseCommandArgument(gvalue::kindString, value, 1);
    gstr text;
    // For an empty argument the text stays as it was created, and that is what the register's
    // store operation receives.
    if (value.text.length() > 0) text.take(value.text);
    return text;
}

int storeSetting(sclTask& task, void (gregister::*store)(const gstr&)) {
    sclKeyword* word = nullptr;
    gregister& reg = readRegister(task, 0, word);
    // Name and text are both parsed before anything is stored, so an error in the second argument
    // leaves the old setting. No request is posted, as the register's own operation does the
    // locking.
    gstr text = readSetting(task, word);
    (reg.*store)(text);
    return endState(word);
}

int revertSetting(sclTask& task, void (gregister::*revert)()) {
    sclKeyword* word = nullptr;
    gregister& reg = readRegister(task, 1, word);
    (reg.*revert)();
    return endState(word);
}

}  // namespace

namespace sclRegisterWords {

// --- functions

void analogValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    analogReading reading = readAnalog(arguments);
    // The element is checked before the mask is considered, so a wrong element number is an error
    // even on a masked register.
    int64_t element = chosenElement(arguments, reading.values.size());
    // A negative element is caught before it could serve as an index; a register without elements
    // reads 0.
    setNumber(result, element < 0 || reading.none ? 0 : reading.values[static_cast<size_t>(element)]);
}

void analogSide(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    analogReading reading = readAnalog(arguments);
    int64_t element = chosenElement(arguments, reading.sides.size());
    // The same element rules as for the value: for sides 0, 1, -1 the result is -1 without an
    // element number and 1 for element 2.
    setNumber(result, element < 0 || reading.none ? 0 : reading.sides[static_cast<size_t>(element)]);
}

void analogHighest(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    analogReading reading = readAnalog(arguments);
    // The position counts from 0 while ANAVAL counts its elements from 1: for 5, 9, 9 the result
    // is 1, and the value stands in element 2. A masked, invalid or empty register also gives 0.
    setNumber(result, reading.none ? 0 : static_cast<double>(winningPosition(reading.values, std::greater<double>())));
}

void analogLowest(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    analogReading reading = readAnalog(arguments);
    setNumber(result, reading.none ? 0 : static_cast<double>(winningPosition(reading.values, std::less<double>())));
}

void analogHighLimit(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    // Mask and validity are not asked, so a limit can be read while the values read 0. A cleared
    // high limit reads as DBL_MAX.
    setNumber(result, namedSupplement<ganalogSupplement>(arguments, gregisterSupplement::analogClass).getHighLimit());
}

void analogLowLimit(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setNumber(result, namedSupplement<ganalogSupplement>(arguments, gregisterSupplement::analogClass).getLowLimit());
}

void bistateDelay(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    auto& supplement = namedSupplement<gbistateSupplement>(arguments, gregisterSupplement::bistateClass);
    // The supplement keeps milliseconds and programs use seconds, so 1500 reads as 1.5. The unset
    // mark is no time and must be caught before the conversion.
    uint32_t milliseconds = supplement.getDelay();
    // A register that was never given a delay has none.
    setNumber(result, milliseconds == gbistateSupplement::unset ? 0 : milliseconds * 0.001);
}

void bistateOn(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister* reg = nullptr;
    // Called for the class check and for the register; the state itself is the register's
    // condition, so the supplement is not kept.
    namedSupplement<gbistateSupplement>(arguments, gregisterSupplement::bistateClass, &reg);
    setFlag(result, reg->condition() == 1 && !maskedOrInvalid(*reg));
}

void digitalValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister* reg = nullptr;
    auto& supplement = namedSupplement<gdigitalSupplement>(arguments, gregisterSupplement::digitalClass, &reg);
    uint32_t number = supplement.getValue();
    setNumber(result, maskedOrInvalid(*reg) ? 0 : static_cast<double>(number));
}

void digitalName(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister* reg = nullptr;
    auto& supplement = namedSupplement<gdigitalSupplement>(arguments, gregisterSupplement::digitalClass, &reg);
    gstr text = emptyText();
    if (!maskedOrInvalid(*reg)) {
        // A value without a name gives a null text here, and the result then stays empty.
        const gstr& name = supplement.nameOf(supplement.getValue());
        if (!name.isNull()) text.assignFrom(name);
    }
    setText(result, std::move(text));
}

void onLogText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr text;
    int kind = 0;
    // The last argument picks the on text, and 0 in offLogText picks the off text. No supplement
    // is needed, so a register of any class will do.
    namedRegister(arguments).formatStateLogText(text, kind, 1);
    setText(result, std::move(text));
}

void offLogText(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gstr text;
    int kind = 0;
    namedRegister(arguments).formatStateLogText(text, kind, 0);
    setText(result, std::move(text));
}

void inError(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister& reg = namedRegister(arguments);
    // The mask wins: a register both invalid and masked is not reported as in error.
    setFlag(result, reg.invalid() != 0 && !reg.isMasked());
}

void isHidden(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, namedRegister(arguments).isHidden());
}

void isMasked(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    setFlag(result, namedRegister(arguments).isMasked());
}

void shownName(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister& reg = namedRegister(arguments);
    gstr text;
    {
        // The lock spans the length test and the copy, so the user's name cannot be stored or
        // reverted between them. The result is set after the lock is released.
        gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
        text.assignFrom(reg.userName().length() > 0 ? reg.userName() : reg.displayName());
    }
    setText(result, std::move(text));
}

void isPresent(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    // Not the same as BSTVAL%, which reads the condition alone: a latched alarm whose condition
    // has cleared still counts as present.
    setFlag(result, namedRegister(arguments).isPresent());
}

void stringValue(sclTask&, gvalue& result, sclArgumentList& arguments, const char*) {
    gregister* reg = nullptr;
    auto& supplement = namedSupplement<gstringSupplement>(arguments, gregisterSupplement::stringClass, &reg);
    gstr text = emptyText();
    if (!maskedOrInvalid(*reg)) {
        supplement.getValue(text);
        // The supplement may hand back a null text; the program gets an empty one instead.
        if (text.isNull()) text = emptyText();
    }
    setText(result, std::move(text));
}

// --- statements

int clearHighLimit(sclTask& task) { return changeLimit(task, limitSide::high, limitChange::clear); }
int clearLowLimit(sclTask& task) { return changeLimit(task, limitSide::low, limitChange::clear); }
int setHighLimit(sclTask& task) { return changeLimit(task, limitSide::high, limitChange::set); }
int setLowLimit(sclTask& task) { return changeLimit(task, limitSide::low, limitChange::set); }

int setAnalogValue(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, 0, word);
    const char* firstAt = task.cursor;
    gvalue first;
    // What the first number means is known only from the word after it, hence flag 2: in SETANAVAL
    // "Level", 7 it is the value to append, in SETANAVAL "Level", 2, 6 the element to set.
    word = task.parseCommandArgument(gvalue::kindReal, first, 2);
    int32_t index = -1;
    double value = first.number.real;
    if (word == &sclWords::parameterSeparator) {
        // Checked before the next number is parsed, so a wrong element is reported ahead of an
        // error in the value.
        index = elementIndex(first, firstAt, supplement);
        value = readNumber(task, 1, word);
    }
    postAnalogValue(supplement, index, value, 0);
    return endState(word);
}

int setAnalogValueWithSide(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, 0, word);
    const char* firstAt = task.cursor;
    gvalue first;
    // The returned word is not needed, as flag 0 demands another argument.
    task.parseCommandArgument(gvalue::kindReal, first, 0);
    double second = readNumber(task, 2, word);
    int32_t index = -1;
    double value = first.number.real;
    double side = second;
    // A third number shifts the roles. SETANAVALGL "Level", 8, -0.2 appends 8 with side -1, while
    // "Level", 1, 4, 3 puts 4 with side 1 into element 1.
    if (word == &sclWords::parameterSeparator) {
        index = elementIndex(first, firstAt, supplement);
        value = second;
        side = readNumber(task, 1, word);
    }
    postAnalogValue(supplement, index, value, sideOf(side));
    return endState(word);
}

int setAnalogValues(sclTask& task) { return postAnalogArrays(task, 0); }
int setAnalogValuesWithSides(sclTask& task) { return postAnalogArrays(task, 1); }

int setBistateDelay(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<gbistateSupplement>(task, gregisterSupplement::bistateClass, 0, word);
    const char* at = task.cursor;
    // Programs give seconds: 2.25 becomes 2250. The cursor was saved beforehand because readNumber
    // moves it.
    double milliseconds = gvalue::roundTo33Bits(readNumber(task, 1, word)) * 1000;
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // upper bound keeps the cast to 32 bits defined: 5000000 seconds would be 5000000000
    // milliseconds and is an error.
    if (!(milliseconds >= 0 && milliseconds < 4294967295.0)) throw sclError(at, sclErrorIllegalValue);
    postAndWait(new grequestSetResponseTime(&supplement, static_cast<uint32_t>(milliseconds)));
    return endState(word);
}

int setBistateState(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<gbistateSupplement>(task, gregisterSupplement::bistateClass, 0, word);
    gvalue state;
    word = task.parseCommandArgument(gvalue::kindBoolean, state, 1);
    postAndWait(new grequestSetBistate(&supplement, state.number.boolean ? 1 : 0));
    return endState(word);
}

int setDigitalValue(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<gdigitalSupplement>(task, gregisterSupplement::digitalClass, 0, word);
    const char* at = task.cursor;
    gvalue value;
    // A boolean is let through the parser only to be refused below as an illegal value. A text
    // must be one of the register's value names; a number needs no name, so 7 is accepted, but it
    // must be whole, so 2.6 is not.
    word = task.parseCommandArgument(gvalue::kindString | gvalue::kindReal | gvalue::kindBoolean, value, 1);
    uint32_t number = 0;
    bool known = value.kind() == gvalue::kindString ? supplement.findValueByName(value.text, number) != 0
                 : value.kind() == gvalue::kindReal  ? value.getUnsigned(number) != 0
                                                     : false;
    if (!known) throw sclError(at, sclErrorIllegalValue);
    postAndWait(new grequestSetDigital(&supplement, number));
    return endState(word);
}

int setStringValue(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<gstringSupplement>(task, gregisterSupplement::stringClass, 0, word);
    gvalue text;
    word = task.parseCommandArgument(gvalue::kindString, text, 1);
    postAndWait(new grequestSetString(&supplement, text.text));
    return endState(word);
}

int mask(sclTask& task) { return maskByUser(task, 1); }
int unmask(sclTask& task) { return maskByUser(task, 0); }

// The internal mask has its own setter and is kept apart from the user's mask, which MASK changes
// through a request of its own.
int maskInternally(sclTask& task) { return changeNamedRegister(task, &gregister::setInternalMasked, true); }
int unmaskInternally(sclTask& task) { return changeNamedRegister(task, &gregister::setInternalMasked, false); }
int hide(sclTask& task) { return changeNamedRegister(task, &gregister::setHidden, true); }
int unhide(sclTask& task) { return changeNamedRegister(task, &gregister::setHidden, false); }

int setIndicatorRange(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, 0, word);
    // The two reads must stay separate statements in this order: each moves the cursor, and as
    // arguments of one call their order would be unspecified.
    double low = readNumber(task, 0, word);
    double high = readNumber(task, 1, word);
    postAndWait(new grequestIndicatorRange(&supplement, 0, low, high));
    return endState(word);
}

int revertIndicatorRange(sclTask& task) {
    sclKeyword* word = nullptr;
    auto& supplement = readSupplement<ganalogSupplement>(task, gregisterSupplement::analogClass, 1, word);
    // The 1 asks for the revert and needs no range; setIndicatorRange passes 0 with both ends.
    postAndWait(new grequestIndicatorRange(&supplement, 1));
    return endState(word);
}

int setShownName(sclTask& task) { return storeSetting(task, &gregister::storeUserName); }
int revertShownName(sclTask& task) { return revertSetting(task, &gregister::revertUserName); }
int setOnLogText(sclTask& task) { return storeSetting(task, &gregister::storeOnLogText); }
int revertOnLogText(sclTask& task) { return revertSetting(task, &gregister::revertOnLogText); }
int setOffLogText(sclTask& task) { return storeSetting(task, &gregister::storeOffLogText); }
int revertOffLogText(sclTask& task) { return revertSetting(task, &gregister::revertOffLogText); }

}  // namespace sclRegisterWords
