// sclTask: one execution of an SCL program. It holds the text being read and the reading
// position, the program's variables, the control stacks of its loops and subroutines, and
// the host services through which the program reaches the world. Each way of running a
// program is a kind derived from it that supplies the services its setting allows; the
// base keeps everything the interpreter needs. A task belongs to the thread that runs it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gstr.h"
#include "foundation/gvalue.h"
#include "foundation/jhashtable.h"
#include "scl/gcodetable.h"
#include "scl/gprogramreference.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/sclvariable.h"

class g2serialDevice;
class gdriver;
class gdriverGrab;
class gdriverPolled;
class gregisterValue;
class greceiveState;
class grequestingConnection;
class gstream;
class gvalueType;
class jserialPort;
namespace platform {
class Waitable;
}
class sclArgumentList;
class sclArithmeticForm;
class sclStatementForm;
class sclChannelTable;
class sclDialogRuntime;
class sclNetworkServer;
class sclTask;

// One open FOR loop.
struct sclForNextVector {
    const char* position = nullptr;      // where each pass of the body begins
    sclVariableReference reference;      // the loop variable
    sclNumericalVariable* plain = nullptr;   // the same, when it is a plain number variable
    double limit = 0;                    // rounded to 33 significant bits
    double step = 0;

    // Steps the variable; 1 while the loop goes on.
    int next() {
        if (!plain) return nextByReference();
        double stepped = plain->realValue() + step;
        // A whole number of the 32-bit ranges, the common counter, is its own rounding.
        if (stepped >= -2147483648.0 && stepped <= 4294967295.0) {
            int64_t whole = static_cast<int64_t>(stepped);
            if (static_cast<double>(whole) == stepped) {
                plain->storeWithFlags(stepped, gvalue::classifyWhole(whole));
                return step > 0 ? stepped <= limit : stepped >= limit;
            }
        }
        plain->storeReal(stepped);
        double rounded = gvalue::roundTo33Bits(stepped);
        return step > 0 ? rounded <= limit : rounded >= limit;
    }

private:
    int nextByReference();
};

// The variables of a task by name, in any letter case; the table owns them.
class sclVariableTable : public jhashNoCaseTable {
public:
    sclVariableTable() : jhashNoCaseTable(20) {}
    ~sclVariableTable() override { clear(); }
    sclVariable* find(const gstr& name) const {
        return static_cast<sclVariable*>(jhashNoCaseTable::find(name));
    }
};

// What the lexer found at a place of the text, so that a line run again and again is not
// measured and looked up again. Keywords, operators and the task's variables never change
// meaning at a given place, and number literals never change value. Every byte of the text
// has its entry, so that a place is found with one look (pages of the table that the
// program never reads are never filled).
class sclLexerCache {
public:
    enum : uint8_t { empty = 0, keyword = 1, identifier = 2, number = 3, symbol = 4 };
    struct Entry {
        const char* next = nullptr;  // where the next word begins
        sclKeyword* word = nullptr;  // the keyword or symbol, or the variable once one was found
        double value = 0;            // number literals: the value and its flags
        int32_t flags = 0;
        uint8_t kind = empty;
        bool formTried = false;                 // an expression begins here and was looked at
        bool statementTried = false;            // a statement (or line number) here was looked at
        const sclArithmeticForm* form = nullptr;   // the kept form of that expression, if any
        const sclStatementForm* statement = nullptr;   // the kept form of that statement, if any
    };

    sclLexerCache();
    ~sclLexerCache();
    sclLexerCache(const sclLexerCache&) = delete;
    sclLexerCache& operator=(const sclLexerCache&) = delete;

    void reset(const char* text);
    const char* text() const noexcept { return m_text; }
    // The entry at that place, or null (also for a place outside the text).
    Entry* findAt(const char* place) noexcept {
        return find(static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(place) - reinterpret_cast<uintptr_t>(m_text)));
    }
    // The entry at that offset of the text, or null.
    Entry* find(uintptr_t offset) noexcept {
        if (offset >= m_size) return nullptr;
        Entry* e = &m_entries[offset];
        return e->kind != empty ? e : nullptr;
    }
    // The entry at that offset, made empty when there was none. An offset outside the text
    // gets a scratch entry that is never found.
    Entry& insert(uint32_t offset);
    // Keeps the form for as long as the text is cached; returns it.
    const sclArithmeticForm* keep(std::unique_ptr<sclArithmeticForm> form);
    const sclStatementForm* keep(std::unique_ptr<sclStatementForm> form);

private:
    struct freeEntries {
        void operator()(Entry* p) const noexcept { std::free(p); }
    };
    const char* m_text = nullptr;
    uint32_t m_size = 0;                                // text length + 1 (its NUL)
    std::unique_ptr<Entry[], freeEntries> m_entries;    // one per offset, empty where nothing was read
    Entry m_scratch;
    std::vector<std::unique_ptr<sclArithmeticForm>> m_forms;
    std::vector<std::unique_ptr<sclStatementForm>> m_statements;
};

class sclTask {
public:
    // Builds the task from the reference: its arguments become variables. Throws a text
    // (std::logic_error) for an argument it cannot enter.
    explicit sclTask(const gprogramReference& reference);
    virtual ~sclTask();
    sclTask(const sclTask&) = delete;
    sclTask& operator=(const sclTask&) = delete;

    // --- host services, in slot order; those that assert throw std::logic_error
    virtual int isCategoryAllowed(int32_t category) = 0;
    virtual gstr getProgramName();
    virtual int wait(int32_t milliseconds);
    virtual grequestingConnection* getRequestingConnection();
    virtual int32_t getInstructionBudget() = 0;
    virtual int checkAbort(int32_t milliseconds) = 0;
    virtual void reportError(const sclError& error, gcodeTable& program) = 0;
    virtual void doPrint(int32_t kind, const gstr& text);
    virtual int doConfirm(int32_t kind, const gstr& text);
    virtual int doInput(const gstr& prompt, gstr& text);
    // Shows the dialog and runs it to its end: -1 (END in a button subroutine), -2 (aborted
    // or a value its object refused), 0 (cancelled) or the number of the button that ended it.
    virtual int32_t doDialog(sclDialogRuntime& dialog);
    virtual void writeSabusData(int32_t kind, const gstr& text);
    virtual void doRtsMessage(int32_t kind, const gstr& text);
    virtual int setParentVariable();
    virtual void readParentVariable(int32_t kind, gvalue& result, sclArgumentList& arguments,
                                    const char* position);
    virtual gstr& getBuffer();
    virtual gstr getTriggerName();
    virtual gstr getTriggerDriverName();
    virtual gstr getTriggerMessageName();
    virtual gstr getRtsParameter(int32_t index);
    virtual sclVariable* getParentVariable(const gstr& name);
    virtual void accountTime();
    // The record of the task's own last device transaction (what DRVSUCCESS% and the like
    // read). Only task kinds that may send device commands have one.
    virtual greceiveState* getCustomPollInfo();
    // The trigger object's parameter of that name and its value, or null.
    virtual const gvalueType* findTriggerParameter(const gstr& name);
    virtual const gregisterValue* findTriggerParameterValue(const gstr& name);
    // The grab set through which the task parks ports (GRAB), or null.
    virtual gdriverGrab* getGrabSet();
    // Gives the task a grab set, or destroys the one it holds (which releases its ports).
    virtual void setGrabSet(std::unique_ptr<gdriverGrab> set);
    // Signalled when the task must stop waiting (a closing station); null when nothing
    // stops it.
    virtual platform::Waitable* stopSignal();
    // STOPNET: stops the station's server now. A control run for another computer's request
    // stops it only once that request has been answered, since the stop would end the
    // connection that waits for the answer.
    virtual void stopNetworkServer(sclNetworkServer& server);

    // --- ports and devices by name. A device-driver program names its own port and device
    // by the empty name and reaches nothing else; other programs look in the station.
    jserialPort* findPort(const gstr& name) const;
    g2serialDevice* findDevice(jserialPort& port, const gstr& name) const;
    gdriverPolled* findPolledDevice(jserialPort& port, const gstr& name) const;

    // --- variables
    // The variable of that name, created empty (kind by the name's suffix) when missing.
    sclVariable* getVariable(const gstr& name);
    sclVariable* findVariable(const gstr& name) const { return m_variables.find(name); }
    // Setters for the kinds: nothing for a keyword's name; otherwise the variable is found
    // or created with the setter's kind, and a variable of another kind is left alone.
    void setStringVariable(const gstr& name, const gstr& value);
    void moveStringVariable(const gstr& name, gstr& value);
    void setNumberVariable(const gstr& name, double value);
    void setIntegerVariable(const gstr& name, int32_t value);

    // 0 when a device-driver program may not use the category (register reads and writes).
    int isAllowedInDriverProgram(int32_t category) const {
        return !(m_device && (category == 2 || category == 3));
    }
    // Set for a device-driver program's task (the device it runs for, of either family);
    // such programs may not touch registers.
    void setDevice(gdriver* device) noexcept { m_device = device; }
    gdriver* device() const noexcept { return m_device; }

    // The task's open file and network channels, closed when the task ends.
    sclChannelTable& channels();

    // --- mailbox and remote variables (called from the peer link's thread)
    // Waits until the mailbox is free, then posts the code: 1. 0 (nothing posted) when the
    // task's run ended or the station stops first.
    int postEvent(int32_t code);
    static constexpr uint32_t postSliceMs = 50;
    // The waiting statement's side: the posted code (0 ends the wait), and the mailbox freed.
    int32_t takeEvent();
    gevent& postedEvent() noexcept { return m_postedEvent; }
    void serveVariableRequest(gstream& stream, int32_t requestCode);
    std::atomic<int32_t> remoteRunFlag{0};
    // Set once the program has answered its uplink request: a second answer is an error.
    int32_t uplinkReplied = 0;

    // --- dialogs
    // The dialog the dialog statements build, made at the first of them.
    sclDialogRuntime& getDialogRuntime();
    // Hands the dialog under construction over (an empty one when there is none); the next
    // dialog statement starts a new one.
    std::unique_ptr<sclDialogRuntime> takeDialogRuntime();
    // The dialog whose button subroutine runs now, null otherwise.
    sclDialogRuntime* runningDialog = nullptr;

    // --- output of the prompt statements
    sclKeyword* formatPrintList(gstr& output, int accumulate, int trailingSeparator, int blanks);
    const gstr& printText() const noexcept { return m_printText; }
    // 1 while the next print list continues the pending line, 0 when it starts a new one.
    int32_t printContinuation() const noexcept { return m_printContinuation; }
    // The pending text, taken out to be shown or asked (none is pending afterwards).
    gstr takePrintText();

    // --- the interpreter
    int run();
    int executeLoop(int state);
    // Runs the statement at the cursor; returns the next interpreter state.
    int executeStatement(int state);
    int runBlock(const char* position);
    // Passes over text without running it until a word ends the skip. Blocks nested in the
    // skipped text are followed on a stack of the skip's own, not by recursion, so that no
    // depth of skipped blocks can exhaust the thread's stack.
    int skipBlock(int kind);
    // Asked by a word while a block is skipped (its matchBlock): once the word is done, skip
    // the nested block of that kind whole, then go on with the enclosing skip.
    void skipNestedBlock(int kind) noexcept { m_nestedSkipKind = kind; }
    sclKeyword* findLineTarget(const char*& target, int listFlag);
    // Steps the open FOR loop: its next pass (state 6), or its end and the state given.
    int stepOpenLoop(int state) {
        sclForNextVector& loop = *forStack.back();
        if (loop.next()) {
            cursor = loop.position;
            return 6;
        }
        forStack.pop_back();
        return state;
    }

    // --- the lexer
    // A place read before is answered from the lexer cache here, without a call: that is
    // most of the words of a loop's body.
    sclKeyword* parseKeyword(int create) {
        if (const sclLexerCache::Entry* e = m_cache.findAt(cursor)) {
            if (e->kind == sclLexerCache::keyword || e->kind == sclLexerCache::symbol ||
                (e->kind == sclLexerCache::identifier && e->word && create)) {
                wordStart = cursor;
                cursor = e->next;
                return e->word;
            }
            // A decimal literal is kept at its first digit, where its word begins.
            if (e->kind == sclLexerCache::number && e->word == &sclWords::decimalLiteral) {
                wordStart = cursor;
                return e->word;
            }
        }
        return lexKeyword(create);
    }
    void skipBlanks();
    // Reads the word after a statement; throws that word's error unless it ends the
    // statement; returns its state.
    int requireEnd();

    // --- arguments of commands (position flag: 0 more follow, 1 last, 2 either)
    sclKeyword* parseCommandArgument(int32_t typeMask, gvalue& value, int positionFlag);
    sclKeyword* parseReferenceArgument(int32_t kind, sclVariableReference& reference, int positionFlag,
                                       int arrayExpected);

    // Guards the interpreter's own recursion (nested parentheses, IFs on one line) so that no
    // program text can exhaust the thread's stack.
    class nestingGuard {
    public:
        nestingGuard(sclTask& task, const char* position) : m_task(task) {
            // Deeper than any sensible program: report it instead of running out of stack.
            if (task.m_nesting >= maxNesting) throw sclError(position, sclErrorOverflow);
            ++task.m_nesting;
        }
        ~nestingGuard() { --m_task.m_nesting; }
        nestingGuard(const nestingGuard&) = delete;
        nestingGuard& operator=(const nestingGuard&) = delete;

    private:
        sclTask& m_task;
    };
    static constexpr int32_t maxNesting = 200;
    int32_t nesting() const noexcept { return m_nesting; }

    // Whether expressions and statements read once are kept as forms (on unless a test
    // compares both ways).
    bool expressionForms() const noexcept { return m_expressionForms; }
    void setExpressionForms(bool on) noexcept { m_expressionForms = on; }

    // The control stacks below live on the heap, not on the thread's stack, so deep but
    // finite recursion (a subroutine calling itself thousands of times) runs; the bound
    // only keeps a program that enters subroutines or loops without ever leaving them
    // (10 GOSUB 10) from filling the memory: it gets error 62 at the statement.
    static constexpr size_t maxControlEntries = 100'000;
    template <class Entry>
    void pushControl(std::vector<Entry>& stack, std::type_identity_t<Entry> entry, const char* statement) {
        if (stack.size() >= maxControlEntries) throw sclError(statement, sclErrorOverflow);
        stack.push_back(std::move(entry));
    }

    // --- state the words work on
    const char* cursor = nullptr;       // where the lexer reads next
    const char* wordStart = nullptr;    // where the word read last began
    int32_t instructionBudget = -1;     // negative: no limit
    int32_t ifDepth = 0;
    std::vector<std::unique_ptr<sclForNextVector>> forStack;
    std::vector<const char*> gosubStack;   // null: an entry of runBlock
    std::vector<const char*> doStack;
    std::vector<const char*> repeatStack;

    gcodeTable* program() const noexcept { return m_program; }
    sclLexerCache& lexerCache() noexcept { return m_cache; }
    const char* textStart() const noexcept { return m_program ? m_program->text() : ""; }

protected:
    gstr m_printText;
    int32_t m_printContinuation = 1;

private:
    sclVariable* createVariable(gstr&& name, int32_t kind, int array);
    sclVariable* findOrCreateForSetter(const gstr& name, int32_t kind);
    // parseKeyword's way for a place that the cache does not answer alone.
    sclKeyword* lexKeyword(int create);
    sclKeyword* lexWord(int create);
    sclKeyword* lexIdentifier(int create);

    gcodeTable* m_program;
    gdriver* m_device = nullptr;
    std::unique_ptr<gdriverGrab> m_grabSet;
    sclVariableTable m_variables;
    sclLexerCache m_cache;
    int32_t m_nesting = 0;
    bool m_expressionForms = true;
    static constexpr int noNestedSkip = -1;
    int m_nestedSkipKind = noNestedSkip;   // set by skipNestedBlock during a skip

    std::unique_ptr<sclChannelTable> m_channels;   // made at the first OPEN or CONNECT
    std::unique_ptr<sclDialogRuntime> m_dialog;    // the dialog under construction
    gevent m_postedEvent{0, 1};    // automatic reset, set
    gevent m_freeEvent{0, 0};      // manual reset, set
    std::atomic<int32_t> m_mailboxCode{0};
    std::atomic<bool> m_runEnded{false};
};

// Set while the station stops its controls (from their stop until the next station is
// loaded): waits of tasks that are not controls end too.
extern std::atomic<bool> gsclStopRequested;

// The handler of a keyword of the dictionary, or null when the name is none.
sclKeyword* sclFindKeyword(const gstr& name);
