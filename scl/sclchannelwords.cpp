/*
 * Carries out a program's statements and functions on numbered channels and its event log
 * statements. Channel statements parse their arguments from the task's cursor, noting where an
 * argument starts so that an error can point at it. The number leads to a channel in the table
 * that the task holds, the channel does the work, and a result other than sclChannelDone is thrown
 * as an sclError. OPEN and CONNECT fill that table through enterAndOpen, and CLOSE empties the
 * entry again, so the other channel statements need one of the two first. The log statements touch
 * no channel: they format a print list and hand the text to plog.
 */
#include "scl/sclchannelwords.h"

#include <cmath>
#include <memory>

#include "foundation/plog.h"
#include "scl/sclarguments.h"
#include "scl/sclchannel.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/sclsocketchannel.h"
#include "scl/scltask.h"

namespace {

constexpr int32_t stringType = sclArgumentType::string;
constexpr int32_t booleanType = sclArgumentType::boolean;
constexpr int32_t integerType = sclArgumentType::int32;
constexpr int32_t unsignedType = sclArgumentType::uint32;
constexpr int32_t positiveType = sclArgumentType::positive;
// The place tells the parser what may follow an argument. After eitherWay the returned word
// decides: the parameter separator means that an optional argument comes next, any other word ends
// the list.
constexpr int moreFollow = sclArgumentPlace::moreFollow, lastArgument = sclArgumentPlace::last,
              eitherWay = sclArgumentPlace::eitherWay;

// OPEN's modes and types as the program writes them.
constexpr int32_t firstOpenMode = 1, lastOpenMode = 3;
constexpr int32_t firstOpenType = 1, lastOpenType = 2;
constexpr uint32_t highestPort = 65535;

uint32_t unsignedOf(const gvalue& value) {
    uint32_t n = 0;
    value.getUnsigned(n);   // the reader has checked the range
    return n;
}

// Reads a channel number (rounded).
sclKeyword* readNumber(sclTask& task, uint32_t& number, int position) {
    gvalue value;
    sclKeyword* word = task.parseCommandArgument(unsignedType, value, position);
    number = unsignedOf(value);
    return word;
}

// The open channel of that number; sclError 22 at the place otherwise.
sclChannel& channelAt(sclTask& task, uint32_t number, const char* at) {
    sclChannel* channel = task.channels().find(number);
    if (!channel) throw sclError(at, sclErrorFileNotOpen);
    return *channel;
}

// Reads a channel number and finds its channel; at is where the number stands.
sclChannel& readChannel(sclTask& task, int position, const char*& at, sclKeyword*& word) {
    // Noted before the number is parsed, because parsing moves the cursor on and an error has to
    // point at the number's start.
    at = task.cursor;
    uint32_t number = 0;
    word = readNumber(task, number, position);
    return channelAt(task, number, at);
}

// A channel's result codes are error numbers themselves, so a failing one is thrown unchanged.
void check(int32_t result, const char* at) {
    if (result != sclChannelDone) throw sclError(at, result);
}

// A statement of a channel and one last number, which the operation is given.
template <class Operation>
int withChannelAndNumber(sclTask& task, int32_t type, Operation operation) {
    // The channel is looked up before the second argument is parsed, so a number that is not open
    // is reported ahead of any fault in that argument. A failure of the operation is placed at the
    // channel number: LIMITFLEN 1, 3 on a channel opened for reading gives error 9 at the 1.
    const char* at = nullptr;
    sclKeyword* word = nullptr;
    sclChannel& channel = readChannel(task, moreFollow, at, word);
    gvalue argument;
    word = task.parseCommandArgument(type, argument, lastArgument);
    check(operation(channel, unsignedOf(argument)), at);
    return word->statementEndState();
}

// Enters a made channel under its number (sclError 15 at the place when the number is
// taken), opens it, and takes it out again when that failed. Answers the statement's state:
// with a success variable the outcome goes there; without one a failure ends the program.
template <class Opening>
int enterAndOpen(sclTask& task, std::unique_ptr<sclChannel> channel, const char* first, sclVariableReference* success,
                 sclKeyword* last, Opening opening) {
    const uint32_t number = channel->getNumber();
    // Taken before the insert, which is handed the unique_ptr itself; from then on the channel is
    // reached through this pointer.
    sclChannel* entered = channel.get();
    // Entering comes before opening, so a number in use is refused before the second OPEN or
    // CONNECT touches its file or host.
    if (!task.channels().insert(channel)) throw sclError(first, sclErrorDuplicateFileNumber);
    const bool opened = opening(*entered);
    // Frees the number after a failure, so that a later OPEN in the same program can use it.
    if (!opened) task.channels().remove(number);
    if (success) {
        gvalue outcome;
        outcome.setBoolean(opened ? 1 : 0);
        success->variable->setValue(*success, outcome);
        return last->statementEndState();
    }
    // No sclError is thrown here: the 1 ends the run in place of the statement's own end state,
    // and the statements after it are not carried out.
    return opened ? last->statementEndState() : 1;
}

// An empty text makes no record, so LOG "" does nothing but complete its statement.
int writeToLog(sclTask& task, int kind, plog::window shownIn) {
    gstr text;
    sclKeyword* word = task.formatPrintList(text, 0, 0, 0);
    if (text.length() > 0) plog::write(text, kind, shownIn, plog::reach::distributed);
    return word->statementEndState();
}

// The kinds of the event log that the keywords' letters stand for.
enum logKind : int { logPlain = 0, logRedKind = 8, logGreenKind = 9, logBlueKind = 10, logCyanKind = 11,
                     logMagentaKind = 12, logYellowKind = 13 };

// The kind is a template argument, so one body serves a whole family and each keyword's function
// only names its kind.
template <int kind>
int shownLog(sclTask& task) { return writeToLog(task, kind, plog::window::shown); }
template <int kind>
int hiddenLog(sclTask& task) { return writeToLog(task, kind, plog::window::hidden); }

// A channel-number function's channel; sclError 22 at the argument when none is open.
sclChannel& functionChannel(sclTask& task, sclArgumentList& arguments) {
    // The argument arrives as a real and is rounded to the nearest whole number; in the default
    // rounding mode halves go to the even one, so 2.5 means channel 2 and 3.5 channel 4.
    double x = 0;
    arguments.values[0].getReal(x);
    const double rounded = std::nearbyint(x);
    const char* at = arguments.starts[0];
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. It has
    // to come before the cast, since converting a double outside the range of uint32_t is
    // undefined.
    if (!(rounded >= 0 && rounded <= 4294967295.0)) throw sclError(at, sclErrorFileNotOpen);
    return channelAt(task, static_cast<uint32_t>(rounded), at);
}

}  // namespace

namespace sclChannelWords {

// The mode and type are checked only after both have been parsed, but before a success variable is
// read and before a channel exists. A bad value is therefore an error even when the statement has
// a success variable, which receives only the outcome of the opening itself.
int open(sclTask& task) {
    const char* first = task.cursor;
    uint32_t number = 0;
    readNumber(task, number, moreFollow);
    gvalue name;
    task.parseCommandArgument(stringType, name, moreFollow);
    const char* modeAt = task.cursor;
    gvalue modeValue;
    task.parseCommandArgument(integerType, modeValue, moreFollow);
    const char* typeAt = task.cursor;
    gvalue typeValue;
    sclKeyword* word = task.parseCommandArgument(integerType, typeValue, eitherWay);
    int32_t mode = 0, type = 0;
    modeValue.getInt(mode);
    typeValue.getInt(type);
    if (mode < firstOpenMode || mode > lastOpenMode) throw sclError(modeAt, sclErrorIllegalValue);
    if (type < firstOpenType || type > lastOpenType) throw sclError(typeAt, sclErrorIllegalValue);
    sclVariableReference success;
    // Keywords are compared by address: the parser hands back the one separator object when a
    // comma follows.
    const bool withSuccess = word == &sclWords::parameterSeparator;
    if (withSuccess) word = task.parseReferenceArgument(booleanType, success, lastArgument, 0);
    // The program counts from 1 and the enums from 0, so mode 3 becomes access 2 and type 1
    // becomes line end 0. The enumerators must stay in the order of the program's numbers.
    auto channel = std::make_unique<sclFileChannel>(number, static_cast<sclFileAccess>(mode - firstOpenMode),
                                                    static_cast<sclLineEnd>(type - firstOpenType));
    // The downcast holds because enterAndOpen passes back the very channel made above.
    return enterAndOpen(task, std::move(channel), first, withSuccess ? &success : nullptr, word,
                        [&](sclChannel& entered) { return static_cast<sclFileChannel&>(entered).open(name.text) != 0; });
}

// The success variable and the receive time-out are optional, but the time-out can only follow a
// success variable.
int connect(sclTask& task) {
    const char* first = task.cursor;
    uint32_t number = 0;
    readNumber(task, number, moreFollow);
    const char* addressAt = task.cursor;
    gvalue address;
    task.parseCommandArgument(stringType, address, moreFollow);
    uint32_t host = 0;
    // Host names are not looked up: "localhost" is refused here. The check stands before the port
    // is parsed, so a bad address is reported first.
    if (!gparseIpAddress(address.text.c_str(), host, 1)) throw sclError(addressAt, sclErrorIllegalValue);
    const char* portAt = task.cursor;
    gvalue portValue;
    sclKeyword* word = task.parseCommandArgument(unsignedType, portValue, eitherWay);
    const uint32_t port = unsignedOf(portValue);
    // Checked while still 32 bits wide: 65536 narrowed to uint16_t would become 0.
    if (port == 0 || port > highestPort) throw sclError(portAt, sclErrorIllegalValue);
    sclVariableReference success;
    const bool withSuccess = word == &sclWords::parameterSeparator;
    uint32_t timeoutMs = sclSocketChannel::defaultReceiveTimeoutMs;
    if (withSuccess) {
        word = task.parseReferenceArgument(booleanType, success, eitherWay, 0);
        if (word == &sclWords::parameterSeparator) {
            gvalue timeout;
            word = task.parseCommandArgument(unsignedType, timeout, lastArgument);
            timeoutMs = unsignedOf(timeout);
        }
    }
    // The lambda may capture locals by reference because enterAndOpen calls it before returning
    // and does not keep it.
    return enterAndOpen(task, std::make_unique<sclSocketChannel>(number), first, withSuccess ? &success : nullptr,
                        word, [&](sclChannel& entered) {
                            return static_cast<sclSocketChannel&>(entered).connect(
                                       task, host, static_cast<uint16_t>(port), timeoutMs) != 0;
                        });
}

int close(sclTask& task) {
    const char* at = task.cursor;
    uint32_t number = 0;
    sclKeyword* word = readNumber(task, number, lastArgument);
    // The channel is closed while the table still holds it; the number becomes free only with the
    // removal that follows.
    channelAt(task, number, at).close();
    task.channels().remove(number);
    return word->statementEndState();
}

int printTo(sclTask& task) {
    const char* at = nullptr;
    sclKeyword* word = nullptr;
    sclChannel& channel = readChannel(task, eitherWay, at, word);
    gstr text;
    // The whole list is formatted before anything is written, so an error in one of its
    // expressions leaves the channel untouched. PRINT# 4, "hello" sends "hello" and a line feed, a
    // closing semicolon leaves the line feed off, and PRINT# with the number alone writes just a
    // line feed.
    if (word == &sclWords::parameterSeparator) word = task.formatPrintList(text, 0, 1, 0);
    else text.assign("\n", 1);
    check(channel.write(text), at);
    return word->statementEndState();
}

int inputFrom(sclTask& task) {
    const char* at = nullptr;
    sclKeyword* word = nullptr;
    sclChannel& channel = readChannel(task, moreFollow, at, word);
    sclVariableReference target;
    word = task.parseReferenceArgument(stringType, target, eitherWay, 0);
    // Both stay 0 when left out: without a length a file is read by lines, and with count 0 a
    // connection is read until the length is reached or the peer ends.
    uint32_t length = 0, count = 0;
    // Null means that no length was given, which later decides where an overflow is reported.
    const char* lengthAt = nullptr;
    if (word == &sclWords::parameterSeparator) {
        gvalue value;
        lengthAt = task.cursor;
        word = task.parseCommandArgument(positiveType, value, eitherWay);
        value.getPositive(length);
        if (word == &sclWords::parameterSeparator) {
            gvalue attempts;
            word = task.parseCommandArgument(unsignedType, attempts, lastArgument);
            count = unsignedOf(attempts);
        }
    }
    // A length past the limit of the program's strings is refused before anything is read,
    // whatever the source: a file, a pipe or a connection. A source that says nothing of
    // what is still to come would otherwise grow the text with what arrives, past the limit.
    if (length > static_cast<uint32_t>(sclMaxStringLength)) throw sclError(lengthAt, sclErrorOverflow);
    gstr text;
    // The task goes along so that a read waiting on a connection can end when the task is stopped.
    const int32_t result = channel.read(task, text, length, count);
    // Placed at the current word, just after the variable, which is where the length is lacking.
    if (result == sclErrorInputNeedsLengthForNetwork) throw sclError(task.wordStart, result);
    // A length past the limit is the length's fault; a line past it, the channel's.
    if (result == sclErrorOverflow) throw sclError(lengthAt ? lengthAt : at, result);
    // Comes after the two special cases, since it would place them at the channel number as well.
    // The variable is assigned only past this point, so a failed read leaves its old value; the
    // end of a file is no failure and assigns an empty string.
    check(result, at);
    gvalue value;
    value.setString(std::move(text));
    target.variable->setValue(target, value);
    return word->statementEndState();
}

// Positions count from 0, hence the unsigned type: in "0123456789\rtail" position 12 is the "a",
// and a read from there gives "ail".
int setPosition(sclTask& task) {
    return withChannelAndNumber(task, unsignedType,
                                [](sclChannel& channel, uint32_t position) { return channel.setPosition(position); });
}

// The file may end up shorter than the number given, because the cut falls at a line start and
// keeps the newest lines.
int limitLength(sclTask& task) {
    return withChannelAndNumber(task, positiveType,
                                [](sclChannel& channel, uint32_t length) { return channel.limitLength(length); });
}

// A connection has no length and gives error 124 at the argument; a pipe answers 0.
void fileLength(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    uint32_t n = 0;
    check(functionChannel(task, arguments).getLength(n), arguments.starts[0]);
    sclSetReal(result, n);
}

// Counts what the program has taken, not what was read ahead: after INPUT# of 5 bytes from the
// start it answers 5.
void filePosition(sclTask& task, gvalue& result, sclArgumentList& arguments, const char*) {
    uint32_t n = 0;
    check(functionChannel(task, arguments).getPosition(n), arguments.starts[0]);
    sclSetReal(result, n);
}

int log(sclTask& task) { return shownLog<logPlain>(task); }
int logRed(sclTask& task) { return shownLog<logRedKind>(task); }
int logGreen(sclTask& task) { return shownLog<logGreenKind>(task); }
int logBlue(sclTask& task) { return shownLog<logBlueKind>(task); }
int logCyan(sclTask& task) { return shownLog<logCyanKind>(task); }
int logMagenta(sclTask& task) { return shownLog<logMagentaKind>(task); }
int logYellow(sclTask& task) { return shownLog<logYellowKind>(task); }
// Same kinds as the LOG family, so LOGY and FILELOGY both record 13; only the window differs.
int fileLog(sclTask& task) { return hiddenLog<logPlain>(task); }
int fileLogRed(sclTask& task) { return hiddenLog<logRedKind>(task); }
int fileLogGreen(sclTask& task) { return hiddenLog<logGreenKind>(task); }
int fileLogBlue(sclTask& task) { return hiddenLog<logBlueKind>(task); }
int fileLogCyan(sclTask& task) { return hiddenLog<logCyanKind>(task); }
int fileLogMagenta(sclTask& task) { return hiddenLog<logMagentaKind>(task); }
int fileLogYellow(sclTask& task) { return hiddenLog<logYellowKind>(task); }

}  // namespace sclChannelWords
