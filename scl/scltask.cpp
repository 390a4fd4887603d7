/*
 * Reads and runs a program's text. The lexer turns the characters at cursor into words, a
 * statement's first word executes it and answers a state number, and executeLoop repeats this
 * until a state ends the run. Words read at a place are kept in m_cache by their offset in the
 * text, so later passes skip the lexing and, where a statement was kept, the reading too. Those
 * entries hold for one text: run, runBlock and lexIdentifier reset the cache when the program's
 * text is another. Variables, the one-place event mailbox and the services a host overrides stand
 * here too.
 */
#include "scl/scltask.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "devices/family2/g2serialdevice.h"
#include "devices/gdriverpolled.h"
#include "devices/gdrivergrab.h"
#include "devices/jserialport.h"
#include "foundation/fsocketerror.h"
#include "foundation/gnumformat.h"
#include "foundation/gstream.h"
#include "resources/stringids.h"
#include "station/gobjectkind.h"
#include "scl/gcodetable.h"
#include "scl/sclarguments.h"
#include "scl/sclarithmeticform.h"
#include "scl/sclchannel.h"
#include "scl/scldialogruntime.h"
#include "scl/sclkeyworddictionary.h"
#include "scl/sclservices.h"
#include "scl/sclstatementform.h"

// --- lexer cache

sclLexerCache::sclLexerCache() = default;
// Defined here because destroying the kept forms needs their complete classes, which this file
// includes.
sclLexerCache::~sclLexerCache() = default;

// The pointer answered stays good while more forms are added, because the vector moves only the
// owning pointers and not the forms. It ends with the next reset.
const sclArithmeticForm* sclLexerCache::keep(std::unique_ptr<sclArithmeticForm> form) {
    m_forms.push_back(std::move(form));
    return m_forms.back().get();
}

const sclStatementForm* sclLexerCache::keep(std::unique_ptr<sclStatementForm> form) {
    m_statements.push_back(std::move(form));
    return m_statements.back().get();
}

// Binds the cache to another text and drops everything kept for the old one. Kept statements point
// at kept arithmetic forms, so the statements go first. Entry pointers taken before this call must
// not be used after it.
void sclLexerCache::reset(const char* text) {
    m_statements.clear();
    m_forms.clear();
    m_text = text;
    // One entry more than the text has characters, so that the terminating zero, where the end of
    // the text is read, has its own place. A null text gives no entries at all.
    m_size = text ? static_cast<uint32_t>(std::strlen(text)) + 1 : 0;
    // calloc: a large text's table is zero pages (empty entries) that the system fills only
    // where touched.
    static_assert(std::is_trivially_destructible_v<Entry> && std::is_trivially_copyable_v<Entry>);
    m_entries.reset(m_size ? static_cast<Entry*>(std::calloc(m_size, sizeof(Entry))) : nullptr);
    if (m_size && !m_entries) throw std::bad_alloc();
}

sclLexerCache::Entry& sclLexerCache::insert(uint32_t offset) {
    // A place outside the text gets a blank scratch entry, so callers may write without checking;
    // what they write there is lost at the next such call. Inside the text the entry comes back as
    // it stands, with what was kept in it before.
    if (offset >= m_size) {
        m_scratch = Entry{};
        return m_scratch;
    }
    return m_entries[offset];
}

// --- construction

sclTask::sclTask(const gprogramReference& reference) : m_program(reference.program()) {
    const auto& arguments = reference.arguments();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        // An argument named like a keyword is left out: lexIdentifier looks for keywords before
        // variables, so the program could never reach it.
        if (sclFindKeyword(it->name)) continue;
        sclVariable* variable;
        gstr name;
        name.assignFrom(it->name);
        switch (it->value.kind()) {
            case gvalue::kindString: variable = new sclStringVariable(std::move(name)); break;
            case gvalue::kindReal: variable = new sclNumericalVariable(std::move(name)); break;
            case gvalue::kindBoolean: variable = new sclBooleanVariable(std::move(name)); break;
            default: throw std::logic_error("illegal argument value type in sclTask::sclTask()");
        }
        // The variable is owned here until the table has taken it, so neither throw below leaks
        // it.
        std::unique_ptr<sclVariable> owned(variable);
        if (!variable->setValueCopy(it->value)) throw std::logic_error("argument type mismatch in sclTask::sclTask()");
        if (!m_variables.insert(variable))
            throw std::logic_error("entering argument variable failed in sclTask::sclTask()");
        owned.release();
    }
}

sclTask::~sclTask() = default;

sclChannelTable& sclTask::channels() {
    if (!m_channels) m_channels = std::make_unique<sclChannelTable>();
    return *m_channels;
}

// --- host services of the base

gstr sclTask::getProgramName() {
    gstr name;
    if (m_program) name.assignFrom(m_program->name());
    return name;
}
// The services that throw must be overridden by a host whose programs use them. A logic_error is
// no sclError, so run and runBlock let it through instead of reporting it as an error of the
// program.
int sclTask::wait(int32_t) { throw std::logic_error("sclTask::wait() was called"); }
grequestingConnection* sclTask::getRequestingConnection() { return nullptr; }
void sclTask::doPrint(int32_t, const gstr&) { throw std::logic_error("sclTask::doPrint() was called"); }
int sclTask::doConfirm(int32_t, const gstr&) { throw std::logic_error("sclTask::doConfirm() was called"); }
int sclTask::doInput(const gstr&, gstr&) { throw std::logic_error("sclTask::doInput() was called"); }
int32_t sclTask::doDialog(sclDialogRuntime&) { throw std::logic_error("sclTask::doDialog() was called"); }

sclDialogRuntime& sclTask::getDialogRuntime() {
    if (!m_dialog) m_dialog = std::make_unique<sclDialogRuntime>(*this);
    return *m_dialog;
}

// Hands the dialog over and leaves the task without one, so the next getDialogRuntime begins a new
// dialog.
std::unique_ptr<sclDialogRuntime> sclTask::takeDialogRuntime() {
    if (!m_dialog) return std::make_unique<sclDialogRuntime>(*this);
    return std::move(m_dialog);
}
void sclTask::writeSabusData(int32_t, const gstr&) {
    throw std::logic_error("sclTask::writeSabusData() was called");
}
void sclTask::doRtsMessage(int32_t, const gstr&) { throw std::logic_error("sclTask::doRtsMessage() was called"); }
gstr& sclTask::getBuffer() { throw std::logic_error("sclTask::getBuffer() was called"); }
greceiveState* sclTask::getCustomPollInfo() { throw std::logic_error("sclTask::getCustomPollInfo() was called"); }
const gvalueType* sclTask::findTriggerParameter(const gstr&) { return nullptr; }
const gregisterValue* sclTask::findTriggerParameterValue(const gstr&) { return nullptr; }
gdriverGrab* sclTask::getGrabSet() { return m_grabSet.get(); }
void sclTask::setGrabSet(std::unique_ptr<gdriverGrab> set) { m_grabSet = std::move(set); }
platform::Waitable* sclTask::stopSignal() { return nullptr; }

void sclTask::stopNetworkServer(sclNetworkServer& server) { server.stop(); }

// --- ports and devices

jserialPort* sclTask::findPort(const gstr& name) const {
    // A task tied to a device knows only that device's port, and only under the empty name; any
    // other name gives null even if such a port exists. Without a device the name is looked up,
    // and a port that is not yet defined counts as not found.
    if (m_device != nullptr) return name.length() == 0 ? m_device->port : nullptr;
    auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(name));
    return port != nullptr && port->defined ? port : nullptr;
}

g2serialDevice* sclTask::findDevice(jserialPort& port, const gstr& name) const {
    // As in findPort, the empty name stands for the task's own device; the port passed in is then
    // not looked at.
    if (m_device != nullptr) return name.length() == 0 ? dynamic_cast<g2serialDevice*>(m_device) : nullptr;
    auto* device = dynamic_cast<g2serialDevice*>(port.devices(gdriverFamily::second).find(name));
    return device != nullptr && device->defined ? device : nullptr;
}

gdriverPolled* sclTask::findPolledDevice(jserialPort& port, const gstr& name) const {
    if (m_device != nullptr) return nullptr;
    auto* device = dynamic_cast<gdriverPolled*>(port.devices(gdriverFamily::first).find(name));
    return device != nullptr && device->defined ? device : nullptr;
}
gstr sclTask::getTriggerName() { throw std::logic_error("sclTask::getTriggerName() was called"); }
gstr sclTask::getTriggerDriverName() { throw std::logic_error("sclTask::getTriggerDriverName() was called"); }
gstr sclTask::getTriggerMessageName() { throw std::logic_error("sclTask::getTriggerMessageName() was called"); }
gstr sclTask::getRtsParameter(int32_t) { throw std::logic_error("sclTask::getRtsParameter() was called"); }
sclVariable* sclTask::getParentVariable(const gstr&) {
    throw std::logic_error("sclTask::getParentVariable() was called");
}
void sclTask::accountTime() {}

// --- variables

sclVariable* sclTask::createVariable(gstr&& name, int32_t kind, int array) {
    // Kind 1 is a string, 4 a Boolean, and any other value a number, the same codes kindBySuffix
    // gives. The name is used up even when the table refuses the variable and null is answered.
    sclVariable* variable;
    if (array) {
        if (kind == 1) variable = new sclStringArray(std::move(name));
        else if (kind == 4) variable = new sclBooleanArray(std::move(name));
        else variable = new sclNumericalArray(std::move(name));
    } else {
        if (kind == 1) variable = new sclStringVariable(std::move(name));
        else if (kind == 4) variable = new sclBooleanVariable(std::move(name));
        else variable = new sclNumericalVariable(std::move(name));
    }
    if (!m_variables.insert(variable)) {
        delete variable;
        return nullptr;
    }
    return variable;
}

namespace {
// The last character decides: A$ gives 1, A% gives 4, and A gives 2, as does an empty name.
int32_t kindBySuffix(const gstr& name) {
    if (name.length() == 0) return 2;
    char last = name[name.length() - 1];
    return last == '$' ? 1 : last == '%' ? 4 : 2;
}
}  // namespace

// A name not yet known becomes a new plain variable, never an array. Keywords are not checked
// here, so a caller with a name from outside must do that first, as serveVariableRequest does.
sclVariable* sclTask::getVariable(const gstr& name) {
    if (sclVariable* found = m_variables.find(name)) return found;
    gstr copy;
    copy.assignFrom(name);
    sclVariable* variable = createVariable(std::move(copy), kindBySuffix(name), 0);
    if (!variable) throw std::logic_error("entering variable failed in sclTask::getVariable()");
    return variable;
}

// Null for a keyword, and the setters below then drop the value silently. The kind counts only for
// a new variable; one that exists is answered whatever its kind.
sclVariable* sclTask::findOrCreateForSetter(const gstr& name, int32_t kind) {
    if (sclFindKeyword(name)) return nullptr;
    if (sclVariable* found = m_variables.find(name)) return found;
    gstr copy;
    copy.assignFrom(name);
    return createVariable(std::move(copy), kind, 0);
}

void sclTask::setStringVariable(const gstr& name, const gstr& value) {
    if (sclVariable* v = findOrCreateForSetter(name, 1)) v->setString(value);
}
void sclTask::moveStringVariable(const gstr& name, gstr& value) {
    if (sclVariable* v = findOrCreateForSetter(name, 1)) v->moveString(value);
}
void sclTask::setNumberVariable(const gstr& name, double value) {
    if (sclVariable* v = findOrCreateForSetter(name, 2)) v->setReal(value);
}
void sclTask::setIntegerVariable(const gstr& name, int32_t value) {
    if (sclVariable* v = findOrCreateForSetter(name, 4)) v->setBoolean(value);
}

// --- mailbox

std::atomic<bool> gsclStopRequested{false};

// Puts one event into the mailbox, waiting for room in slices of postSliceMs. The end of the run
// is looked at only after a slice has passed without room, so 0 means the event was not delivered.
int sclTask::postEvent(int32_t code) {
    // The mailbox may stay full for good when the task no longer waits for events: the
    // poster gives up as soon as the task has ended its run or the station stops.
    while (!m_freeEvent.wait(gtimeout(postSliceMs))) {
        if (m_runEnded.load() || gsclStopRequested.load()) return 0;
    }
    m_mailboxCode.store(code);
    // The mailbox is marked full before the task is woken. In the other order takeEvent could free
    // it first, and this reset would then wipe that out and leave it full with nothing in it.
    m_freeEvent.reset();
    m_postedEvent.set();
    return 1;
}

// The code is taken out before the mailbox is marked free, or the next poster could overwrite it.
// Without a posted event the answer is 0.
int32_t sclTask::takeEvent() {
    int32_t code = m_mailboxCode.exchange(0);
    m_freeEvent.set();
    return code;
}

// --- the lexer

namespace {
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentifierChar(unsigned char c) { return isLetter(c) || gisDigit(c) || c == '_'; }
// Judges the character right after a name and its suffix. An identifier character can only stand
// there after a suffix, as in A$B, which is then read as two words; in A! the name is refused.
bool mayFollowIdentifier(unsigned char c) {
    if (c == 0 || isIdentifierChar(c)) return true;
    switch (c) {
        case ' ': case '\t': case '\n': case '+': case '-': case '*': case '/': case '^': case '=':
        case '<': case '>': case '%': case '$': case '&': case '"': case '[': case ']': case '(':
        case ')': case ':': case ';': case ',': case '.': case '#': case '\\':
            return true;
        default:
            return false;
    }
}
}  // namespace

// Passes blanks and at most one line continuation: a backslash with nothing but blanks up to the
// newline. A number at the start of the continued line is not skipped as a line number, as lexWord
// does after a plain newline, but read as part of the statement.
void sclTask::skipBlanks() {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\\') {
        const char* backslash = cursor;
        ++cursor;
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (*cursor != '\n') throw sclError(backslash, sclErrorMisplacedLineContinuationCharacter);
        ++cursor;
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
    }
}

// Reads the word at cursor, from the cache when it was read there before, and leaves its start in
// wordStart for error places. With create 0 a name that is no keyword gives unknownIdentifier and
// makes no variable.
sclKeyword* sclTask::lexKeyword(int create) {
    wordStart = cursor;
    // The cache holds only the task's program text, which stays where it is while the task
    // runs: a place inside it is looked up without asking the program for its text.
    if (sclLexerCache::Entry* e = m_cache.findAt(cursor)) {
        switch (e->kind) {
            case sclLexerCache::keyword:
            case sclLexerCache::symbol:
                cursor = e->next;
                return e->word;
            case sclLexerCache::identifier:
                // An entry made with create 0 has no variable yet. When one is now wanted, the
                // name is lexed again so that lexIdentifier creates it and fills the entry.
                if (e->word || !create) {
                    cursor = e->next;
                    return create ? e->word : &sclWords::unknownIdentifier;
                }
                break;
            case sclLexerCache::number:
                // Kept by the literal at its first digit, where its word begins.
                if (e->word == &sclWords::decimalLiteral) return e->word;
                break;
            default:
                break;
        }
    }
    const char* text = textStart();
    sclKeyword* word = lexWord(create);
    unsigned char first = static_cast<unsigned char>(*wordStart);
    // Names are kept by lexIdentifier and numbers by their literal, so only the remaining words
    // are entered here. The text is compared because a cache bound to another text would take the
    // offset for a wrong place.
    if (m_cache.text() == text && !isLetter(first) && first != '_' && !gisDigit(first) && first != '.') {
        sclLexerCache::Entry& e = m_cache.insert(static_cast<uint32_t>(wordStart - text));
        e.kind = sclLexerCache::symbol;
        e.next = cursor;
        e.word = word;
    }
    return word;
}

// Moves past one word and the blanks after it. Literals are the exception: only their opening
// character, or nothing for a decimal number, is passed, and the text is left to whoever reads the
// value.
sclKeyword* sclTask::lexWord(int create) {
    char c = *cursor++;
    switch (c) {
        // The cursor goes back onto the zero, so reading again answers the end of the text again
        // and never runs beyond it. skipBlock relies on this when several skips meet the same end.
        case 0: --cursor; return &sclWords::endOfText;
        // The digits and blanks that open the next line are its line number and belong to the line
        // end: after a newline and "100 PRINT" the cursor stands on the P.
        case '\n':
            while (gisDigit(static_cast<unsigned char>(*cursor)) || *cursor == ' ' || *cursor == '\t') ++cursor;
            return &sclWords::endOfLine;
        // Blanks after the quote are part of the string, so they are not skipped.
        case '"': return &sclWords::stringLiteral;
        case '$': return &sclWords::hexadecimalLiteral;
        case '%': return &sclWords::binaryLiteral;
        case '&': return &sclWords::octalLiteral;
        case '(': skipBlanks(); return &sclWords::openParenthesis;
        case ')': skipBlanks(); return &sclWords::closeParenthesis;
        case '*': skipBlanks(); return &sclWords::times;
        case '+': skipBlanks(); return &sclWords::plus;
        case ',': skipBlanks(); return &sclWords::parameterSeparator;
        case '-': skipBlanks(); return &sclWords::minus;
        case '/': skipBlanks(); return &sclWords::divide;
        case ':': skipBlanks(); return &sclWords::commandSeparator;
        case ';': skipBlanks(); return &sclWords::printListSeparator;
        case '[': skipBlanks(); return &sclWords::openSubscript;
        case ']': skipBlanks(); return &sclWords::closeSubscript;
        case '^': skipBlanks(); return &sclWords::power;
        // Two-character comparisons are accepted in either order, so <= and =< give the same word,
        // as do <> and ><. The second character must follow directly; with a blank between them
        // they are two words.
        case '<': {
            sclKeyword* word = &sclWords::less;
            if (*cursor == '=') ++cursor, word = &sclWords::lessOrEqual;
            else if (*cursor == '>') ++cursor, word = &sclWords::notEqual;
            skipBlanks();
            return word;
        }
        case '=': {
            sclKeyword* word = &sclWords::equal;
            if (*cursor == '<') ++cursor, word = &sclWords::lessOrEqual;
            else if (*cursor == '>') ++cursor, word = &sclWords::greaterOrEqual;
            skipBlanks();
            return word;
        }
        case '>': {
            sclKeyword* word = &sclWords::greater;
            if (*cursor == '<') ++cursor, word = &sclWords::notEqual;
            else if (*cursor == '=') ++cursor, word = &sclWords::greaterOrEqual;
            skipBlanks();
            return word;
        }
        default:
            --cursor;
            break;
    }
    unsigned char first = static_cast<unsigned char>(*cursor);
    if (gisDigit(first) || first == '.') return &sclWords::decimalLiteral;
    if (!isLetter(first) && first != '_') throw sclError(cursor, sclErrorIllegalCharacter);
    return lexIdentifier(create);
}

// Reads a name and keeps it at its place, either as a keyword or as an identifier with its
// variable.
sclKeyword* sclTask::lexIdentifier(int create) {
    const char* text = textStart();
    uint32_t offset = static_cast<uint32_t>(cursor - text);
    // An entry counts only if the cache is bound to the text being read; otherwise the name is
    // read from the characters and the cache is reset below.
    sclLexerCache::Entry* entry = m_cache.text() == text ? m_cache.find(offset) : nullptr;
    if (entry && entry->kind == sclLexerCache::keyword) {
        cursor = entry->next;
        return entry->word;
    }
    if (entry && entry->kind == sclLexerCache::identifier && (entry->word || !create)) {
        cursor = entry->next;
        return create ? entry->word : &sclWords::unknownIdentifier;
    }

    const char* start = cursor;
    const char* p = cursor;
    while (isIdentifierChar(static_cast<unsigned char>(*p))) ++p;
    if (*p == '$' || *p == '%' || *p == '#') ++p;
    if (!mayFollowIdentifier(static_cast<unsigned char>(*p))) throw sclError(start, sclErrorIllegalCharacter);
    gstr name(start, static_cast<int32_t>(p - start));
    cursor = p;
    skipBlanks();

    // Done before the inserts, since a reset throws away every entry and kept form.
    if (m_cache.text() != text) m_cache.reset(text);
    if (sclKeyword* keyword = sclFindKeyword(name)) {
        sclLexerCache::Entry& e = m_cache.insert(offset);
        e.kind = sclLexerCache::keyword;
        e.next = cursor;
        e.word = keyword;
        return keyword;
    }
    sclKeyword* result = &sclWords::unknownIdentifier;
    sclVariable* variable = nullptr;
    if (create) {
        // A name may end in # only if it is a keyword, which was answered above. As a variable it
        // is refused at the # itself.
        if (name[name.length() - 1] == '#') throw sclError(p - 1, sclErrorIllegalCharacter);
        variable = m_variables.find(name);
        if (!variable) {
            // The first mention decides the form: a [ after the name, blanks allowed between,
            // makes an array, and a later mention finds the same variable. The kind is taken from
            // a fresh copy of the text because name is handed over in the same call.
            variable = createVariable(std::move(name), kindBySuffix(gstr(start, static_cast<int32_t>(p - start))),
                                      *cursor == '[');
            if (!variable) throw std::logic_error("entering variable failed in sclTask::parseKeyword()");
        }
        result = variable;
    }
    // With create 0 the word is left null, which marks the name as read but without a variable. A
    // variable already kept is not lost this way, because such an entry was answered at the top.
    sclLexerCache::Entry& e = m_cache.insert(offset);
    e.kind = sclLexerCache::identifier;
    e.next = cursor;
    e.word = variable;
    return result;
}

// The word is read with create 0, so a stray name after the statement makes no variable before the
// error is raised.
int sclTask::requireEnd() {
    sclKeyword* word = parseKeyword(0);
    int state = word->statementEndState();
    if (!state) word->generateStatementTermError(*this);
    return state;
}

// --- the interpreter

int sclTask::run() {
    // Answers 1 when the program ended by itself and 0 when it was aborted or met an error.
    // m_runEnded is set before the error is reported, so that a poster waiting in postEvent can
    // already give up.
    try {
        m_program->buildLineIndex();
        if (m_cache.text() != m_program->text()) m_cache.reset(m_program->text());
        cursor = m_program->startPosition();
        int32_t limit = m_program->instructionLimit();
        // A limit given by the program goes before the host's budget; 0 means the program gave
        // none.
        instructionBudget = limit != 0 ? limit : getInstructionBudget();
        int state = executeLoop(3);
        m_runEnded.store(true);
        return state == 2 ? 0 : 1;
    } catch (const sclError& error) {
        m_runEnded.store(true);
        reportError(error, *m_program);
        return 0;
    }
}

// Runs statements until one answers state 1, 2 or 7; any other state is passed on to the next
// statement. An abort is answered as 2.
int sclTask::executeLoop(int state) {
    int count = 0;
    while (state != 1 && state != 2 && state != 7) {
        if (checkAbort(0)) return 2;
        // The budget is looked at before a statement and lowered after it, so with 3 left three
        // statements run and an attempt at a fourth is the error. A negative budget is not lowered
        // and so sets no limit.
        if (instructionBudget == 0) throw sclError(cursor, sclErrorMaximumNumberOfInstructionsExceeded);
        state = executeStatement(state);
        if (instructionBudget > 0) --instructionBudget;
        if (++count == 10) {
            accountTime();
            count = 0;
        }
    }
    return state;
}

// Runs the statement at cursor, by its kept form if there is one. A form that answers 0 leaves the
// work to the first word's execute.
int sclTask::executeStatement(int state) {
    const sclLexerCache::Entry* e = m_cache.findAt(cursor);
    if (!e || !e->statement || !m_expressionForms) return parseKeyword(1)->execute(*this, state);
    // A statement kept at this place runs from here, as its first word's execute would run
    // it: an assignment, or NEXT once its command may run in this task.
    if (e->kind == sclLexerCache::identifier) {
        // wordStart and cursor are set as lexKeyword would leave them, because execute reads on
        // from there when the form answers 0.
        wordStart = cursor;
        cursor = e->next;
        if (int next = e->statement->runAssignment(*this)) return next;
        return e->word->execute(*this, state);
    }
    if (e->kind == sclLexerCache::keyword && e->statement->what() == sclStatementForm::kind::next) {
        const int32_t category = static_cast<const sclCommand*>(e->word)->category();
        wordStart = cursor;
        cursor = e->next;
        // Where NEXT is not allowed the form is passed over, and execute deals with the command as
        // if nothing had been kept.
        if (isAllowedInDriverProgram(category) && isCategoryAllowed(category)) {
            if (int next = e->statement->runNext(*this)) return next;
        }
        return e->word->execute(*this, state);
    }
    return parseKeyword(1)->execute(*this, state);
}

// Runs the program from position as a block of its own and then puts the cursor back. Errors are
// reported here and answered as 2, the same state as an abort.
int sclTask::runBlock(const char* position) {
    try {
        m_program->buildLineIndex();
        if (m_cache.text() != m_program->text()) m_cache.reset(m_program->text());
        const char* saved = cursor;
        gosubStack.push_back(nullptr);
        cursor = position;
        int32_t limit = m_program->instructionLimit();
        // The block gets a budget of its own, not what the caller had left.
        instructionBudget = limit != 0 ? limit : getInstructionBudget();
        int state = executeLoop(3);
        cursor = saved;
        return state;
    } catch (const sclError& error) {
        reportError(error, *m_program);
        return 2;
    }
}

// Reads over words until one ends the block of this kind. Nested blocks are held in a vector
// instead of by recursion, so deep nesting costs no call stack.
int sclTask::skipBlock(int kind) {
    // The skips that wait for a nested one to end: their kinds and skip states.
    struct enclosingSkip {
        int kind;
        int state;
    };
    std::vector<enclosingSkip> enclosing;
    int skipState = 6;
    for (;;) {
        m_nestedSkipKind = noNestedSkip;
        // Read with create 0, so names in skipped text make no variables.
        sclKeyword* word = parseKeyword(0);
        int result = word->matchBlock(*this, kind, skipState);
        // matchBlock asks for a nested skip by setting m_nestedSkipKind. The current skip is put
        // aside with its state, and the inner one begins in state 6 like the first.
        if (m_nestedSkipKind != noNestedSkip) {
            enclosing.push_back({kind, skipState});
            kind = m_nestedSkipKind;
            skipState = 6;
            continue;
        }
        if (result == 0 && word != &sclWords::endOfText) continue;
        // A nested skip ends whatever ended it (even the end of the text: the enclosing one
        // then meets that end too); the outermost one answers.
        if (enclosing.empty()) return result;
        kind = enclosing.back().kind;
        skipState = enclosing.back().state;
        enclosing.pop_back();
    }
}

// Reads the line number of a jump, which may be any expression, and sets target to the line found.
// The word after it is answered; it must end the statement or, with listFlag, may be a comma. That
// word is checked first, so a bad ending is reported before a bad or unknown number.
sclKeyword* sclTask::findLineTarget(const char*& target, int listFlag) {
    const char* start = cursor;
    sclLexerCache::Entry* entry = m_expressionForms ? m_cache.findAt(start) : nullptr;
    if (entry && entry->statement) {
        if (const char* line = entry->statement->runLineTarget(*this, listFlag)) {
            target = line;
            return entry->statement->end();
        }
    }
    gvalue value;
    sclKeyword* word = parseExpression(parseKeyword(1), *this, value, sclPrecedence::whole);
    if (!word->statementEndState() && (!listFlag || word != &sclWords::parameterSeparator))
        word->generateExpressionTermError(*this);
    uint32_t number = 0;
    if (!value.getUnsigned(number)) throw sclError(start, sclErrorIllegalLineNumber);
    const char* found = m_program->findLine(number);
    if (!found) throw sclError(start, sclErrorUnknownLineNumber);
    target = found;
    // The entry is looked up again because reading the expression may only now have filled it.
    // statementTried is set before the attempt, so an expression that cannot be kept is tried once
    // and not on every pass.
    if (m_expressionForms && (entry = m_cache.findAt(start)) != nullptr && !entry->statementTried) {
        entry->statementTried = true;
        if (auto form = sclStatementForm::buildLineTarget(*this, start, found, listFlag))
            entry->statement = m_cache.keep(std::move(form));
    }
    return word;
}

// --- FOR loops

int sclForNextVector::nextByReference() {
    // Steps the loop variable and tells whether another pass follows. With limit 3 and step 1, a
    // value of 2 becomes 3 and goes on, then 3 becomes 4 and ends, leaving 4 in the variable. A
    // step of 0 is compared like a negative one.
    double x = 0;
    if (reference.subscripts.empty() && reference.variable->getReal(x)) {
        // A plain numerical variable steps in place.
        x += step;
        reference.variable->setReal(x);
        // Only the comparison uses the rounded value; the variable keeps the full sum, so the
        // rounding does not add up over the passes.
        double rounded = gvalue::roundTo33Bits(x);
        return step > 0 ? rounded <= limit : rounded >= limit;
    }
    gvalue value;
    // An array element is read and written through its reference, with the subscripts it holds.
    reference.variable->readValue(reference, value);
    if (!value.getReal(x)) throw std::logic_error("variable not numerical in sclForNextVector::next()");
    x += step;
    sclSetReal(value, x);
    reference.variable->setValue(reference, value);
    double rounded = gvalue::roundTo33Bits(x);
    return step > 0 ? rounded <= limit : rounded >= limit;
}

// --- print lists

gstr sclTask::takePrintText() {
    gstr text;
    text.take(m_printText);
    // The next accumulated list then begins without a newline, as after a list that ended in a
    // separator.
    m_printContinuation = 1;
    return text;
}

// Evaluates a print list into output and answers the word that ended it. A comma adds a tab, or a
// blank with blanks set, and a semicolon adds nothing: "A","B";"C" gives A, a tab and BC. With
// accumulate the text goes on from the earlier lists and is kept for the next one.
sclKeyword* sclTask::formatPrintList(gstr& output, int accumulate, int trailingSeparator, int blanks) {
    if (accumulate) {
        output.assignFrom(m_printText);
        // The newline owed by the previous list is added only now, when another one follows, so
        // the accumulated text does not end in it.
        if (m_printContinuation == 0) output.appendChar('\n');
    }
    const char separator = blanks ? ' ' : '\t';
    int endsWithSeparator = 0;
    sclKeyword* word = parseKeyword(1);
    // Where the cursor stood after an item's first word: the place of a non-printable text.
    const char* afterFirst = cursor;
    while (word == &sclWords::parameterSeparator) {
        output.appendChar(separator);
        endsWithSeparator = 1;
        word = parseKeyword(1);
        afterFirst = cursor;
    }
    static const gnumFormat decimal(10, 0, nullptr);
    while (!word->statementEndState()) {
        gvalue value;
        word = parseExpression(word, *this, value, sclPrecedence::whole);
        switch (value.kind()) {
            case gvalue::kindString:
                if (blanks && !value.text.isPrintable()) throw sclError(afterFirst, sclErrorStringContainsNonPrintableCharacters);
                output.append(value.text);
                break;
            case gvalue::kindReal:
                decimal.appendToStringExp(output, value.number.real);
                break;
            default: {
                gstr text;
                text.loadString(value.number.boolean ? stringTrue : stringFalse);
                output.append(text);
                break;
            }
        }
        endsWithSeparator = 0;
        if (word->statementEndState()) break;
        // Each comma of a run adds its own separator, so two commas in a row leave an empty
        // column.
        if (word == &sclWords::parameterSeparator) {
            while (word == &sclWords::parameterSeparator) {
                output.appendChar(separator);
                word = parseKeyword(1);
                afterFirst = cursor;
            }
            endsWithSeparator = 1;
        } else if (word == &sclWords::printListSeparator) {
            word = parseKeyword(1);
            afterFirst = cursor;
            endsWithSeparator = 1;
        } else {
            word->generateExpressionTermError(*this);
        }
    }
    // Without trailingSeparator a list may not end in a comma or semicolon; the error stands at
    // the word that ended the list.
    if (endsWithSeparator && !trailingSeparator) throw sclError(wordStart, sclErrorBadExpressionListTermination);
    // An accumulated list only notes whether it ended in a separator. Otherwise, where a trailing
    // separator is allowed, its absence adds the newline at once.
    if (accumulate) {
        m_printContinuation = endsWithSeparator ? 1 : 0;
        m_printText.assignFrom(output);
    } else if (trailingSeparator && !endsWithSeparator) {
        output.appendChar('\n');
    }
    return word;
}

// --- parent variables

namespace {
bool isParentVariableName(const gstr& name, int32_t kind) {
    return identifierKind(name) == kind && !sclFindKeyword(name);
}
}  // namespace

// Stores a value in a variable of the parent, given its name as a string. The name is checked in
// full before the value is read, so a bad name is reported first and at its own place.
int sclTask::setParentVariable() {
    const char* nameStart = cursor;
    gvalue name;
    parseCommandArgument(1, name, 0);
    int32_t kind = identifierKind(name.text);
    if (kind == 0 || sclFindKeyword(name.text)) throw sclError(nameStart, sclErrorIllegalValue);
    // The answer is used without a check, so a host's getParentVariable must give a variable and
    // not null.
    sclVariable* parent = getParentVariable(name.text);
    if (parent->dimensionCount() != 0) throw sclError(nameStart, sclErrorIllegalValue);
    const char* valueStart = cursor;
    gvalue value;
    sclKeyword* word = parseCommandArgument(255, value, 1);
    if (!parent->setValueCopy(value)) throw sclError(valueStart, sclErrorTypeMismatch);
    return word->statementEndState();
}

// Reads a parent's plain variable into result. The name's suffix must agree with the kind asked
// for, and arrays and keywords are refused at the place of the argument.
void sclTask::readParentVariable(int32_t kind, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& name = arguments.values[0].text;
    const char* at = arguments.starts[0];
    if (!isParentVariableName(name, kind)) throw sclError(at, sclErrorIllegalValue);
    sclVariable* parent = getParentVariable(name);
    if (parent->dimensionCount() != 0) throw sclError(at, sclErrorIllegalValue);
    switch (kind) {
        case 1: {
            gstr text;
            parent->getString(text);
            result.setString(std::move(text));
            break;
        }
        case 4: {
            int32_t b = 0;
            parent->getBoolean(b);
            if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
            result.setBoolean(b);
            break;
        }
        default: {
            double x = 0;
            parent->getReal(x);
            sclSetReal(result, x);
            break;
        }
    }
}

// --- remote variables

void sclTask::serveVariableRequest(gstream& stream, int32_t requestCode) {
    // Serves one read (code S) or write (any other code) of a variable for a remote requester. The
    // answer repeats the request's number and then says 1 for done or 0 for refused; a read adds
    // the value after the 1. A name that is no identifier raises a protocol error before anything
    // is answered.
    int32_t request = 0;
    stream.readInt32(request);
    gstr name;
    name.readFrom(stream, 1);
    int32_t kind = identifierKind(name);
    if (kind == 0) throw fsocketError(fsocketError::protocolError);
    if (requestCode == 'S') {
        stream.writeByte('S');
        stream.writeInt32(request);
        // Keywords are refused before getVariable, which would otherwise create a variable of that
        // name. Reading an unknown name does create it, and its initial value is sent.
        sclVariable* variable = sclFindKeyword(name) ? nullptr : getVariable(name);
        if (!variable || variable->dimensionCount() != 0) {
            stream.writeByte(0);
            stream.flush();
            return;
        }
        stream.writeByte(1);
        if (kind == 1) {
            gstr text;
            variable->getString(text);
            text.writeTo(stream);
        } else if (kind == 4) {
            int32_t b = 0;
            variable->getBoolean(b);
            stream.writeByte(b ? 1 : 0);
        } else {
            double x = 0;
            variable->getReal(x);
            stream.writeDouble(x);
        }
        stream.flush();
        return;
    }
    gvalue value;
    // The name's suffix tells how the value is coded. It is read before the variable is checked,
    // since the bytes of a refused write would otherwise stay in the stream and be taken for the
    // next request.
    if (kind == 1) {
        gstr text;
        text.readFrom(stream, 1);
        value.setString(std::move(text));
    } else if (kind == 4) {
        uint8_t b = 0;
        stream.readByte(b);
        value.setBoolean(b != 0);
    } else {
        double x = 0;
        stream.readDouble(x);
        sclSetReal(value, x);
    }
    stream.writeByte('T');
    stream.writeInt32(request);
    sclVariable* variable = sclFindKeyword(name) ? nullptr : getVariable(name);
    if (!variable || variable->dimensionCount() != 0) {
        stream.writeByte(0);
        stream.flush();
        return;
    }
    // The requester learns of the write only once the value is stored.
    variable->setValueCopy(value);
    stream.writeByte(1);
    stream.flush();
}
