#include "scl/sclpromptstatements.h"

#include "scl/sclarguments.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {

// How the host shows a text, and which buttons a question has.
enum printKind : int32_t { information = 0, plain = 1, error = 2 };
enum questionKind : int32_t { okCancel = 0, yesNo = 1 };
// The interpreter state that ends the program quietly (a question answered No).
constexpr int stateEnded = 1;

// PRINT, INFO and ERRMSG: the pending text and this list, shown unless the list ends with a
// separator (PRINT only: the text then waits for the next statement that shows it).
int showList(sclTask& task, int32_t kind, int trailingSeparator) {
    const bool newLine = task.printContinuation() == 0;
    const int32_t before = newLine ? task.printText().length() : -1;
    gstr text;
    sclKeyword* word = task.formatPrintList(text, 1, trailingSeparator, 0);
    if (task.printContinuation() != 0) return word->statementEndState();
    text = task.takePrintText();
    // A list that added nothing but the line break it began with shows what was pending.
    if (newLine && text.length() == before + 1) text.setLength(before);
    task.doPrint(kind, text);
    return word->statementEndState();
}

// ASK and CONFIRM: the pending text as the question; the answer goes to an integer
// variable when one is given, else No ends the program.
int ask(sclTask& task, int32_t kind) {
    const char* at = task.cursor;
    sclKeyword* word = task.parseKeyword(1);
    sclVariableReference answer;
    const bool hasVariable = !word->statementEndState();
    if (hasVariable) {
        task.cursor = at;
        word = task.parseReferenceArgument(sclVariable::kindBoolean, answer, 1, 0);
    }
    gstr question = task.takePrintText();
    const int confirmed = task.doConfirm(kind, question);
    if (!hasVariable) return confirmed ? word->statementEndState() : stateEnded;
    gvalue result;
    result.setBoolean(confirmed ? 1 : 0);
    answer.variable->setValue(answer, result);
    return word->statementEndState();
}

}  // namespace

int sclPrintStatement(sclTask& task) { return showList(task, plain, 1); }
int sclInfoStatement(sclTask& task) { return showList(task, information, 0); }
int sclErrorMessageStatement(sclTask& task) { return showList(task, error, 0); }

int sclPromptStatement(sclTask& task) {
    gstr text;
    return task.formatPrintList(text, 1, 1, 0)->statementEndState();
}

int sclAskStatement(sclTask& task) { return ask(task, yesNo); }
int sclConfirmStatement(sclTask& task) { return ask(task, okCancel); }

int sclInputStatement(sclTask& task) {
    sclVariableReference entry;
    sclKeyword* word = task.parseReferenceArgument(sclVariable::kindString, entry, 2, 0);
    sclVariableReference confirmed;
    const bool hasFlag = word == &sclWords::parameterSeparator;
    if (hasFlag) word = task.parseReferenceArgument(sclVariable::kindBoolean, confirmed, 1, 0);
    gstr prompt = task.takePrintText();
    gvalue current;
    entry.variable->readValue(entry, current);
    gstr value;
    current.getString(value);
    const int entered = task.doInput(prompt, value);
    if (entered) {
        gvalue text;
        text.setString(std::move(value));
        entry.variable->setValue(entry, text);
    }
    if (!hasFlag) return entered ? word->statementEndState() : stateEnded;
    gvalue flag;
    flag.setBoolean(entered ? 1 : 0);
    confirmed.variable->setValue(confirmed, flag);
    return word->statementEndState();
}
