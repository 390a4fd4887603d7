/*
 * Implements the script statements and functions that build, run and change dialogs. Building
 * statements parse their arguments, append an object to the runtime from getDialogRuntime and, for
 * input objects, bind a program variable to it. The dialog statement then takes that runtime out
 * of the task, runs it through doDialog and turns the end code into an interpreter state.
 * Statements that change entries, the entry queries and error work on task.runningDialog instead,
 * which is set while a button subroutine runs. Errors found here are thrown as sclError with the
 * place in the program they refer to.
 */
#include "scl/scldialogwords.h"

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "scl/sclarguments.h"
#include "scl/scldialogruntime.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {

constexpr int32_t stringType = sclArgumentType::string;
constexpr int32_t numberType = sclArgumentType::number;
constexpr int32_t positiveType = sclArgumentType::positive;
// After moreFollow the callers read the next argument without testing for a comma; after eitherWay
// they test the returned word themselves.
constexpr int moreFollow = sclArgumentPlace::moreFollow, lastArgument = sclArgumentPlace::last,
              eitherWay = sclArgumentPlace::eitherWay;
// The error statement passes this as the wanted kind, because objects are bound to string, number
// and boolean variables alike.
constexpr int32_t anyKind = 0;
// The interpreter's state that ends the program as END does, and the abort state.
constexpr int stateEnded = 1, stateAborted = 2;
// Stands for a missing limit of a number edit, so a minimum can be given without a maximum.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Words are compared by address, as the separator is one shared keyword object.
bool isComma(const sclKeyword* word) { return word == &sclWords::parameterSeparator; }

// A count argument; one beyond the signed 32-bit range is taken as its largest value.
int32_t countOf(const gvalue& value) {
    uint32_t n = 0;
    value.getPositive(n);
    return n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

gstr copyOf(const gstr& text) {
    gstr copy;
    copy.assignFrom(text);
    return copy;
}

sclKeyword* readString(sclTask& task, int place, gstr& out) {
    gvalue value;
    sclKeyword* word = task.parseCommandArgument(stringType, value, place);
    out = copyOf(value.text);
    return word;
}

// Reads a variable (or array element) of the kind by reference; at is where it stands.
sclKeyword* readVariable(sclTask& task, int32_t kind, sclVariableReference& reference, const char*& at) {
    sclKeyword* first = task.parseKeyword(1);
    // Taken before parseReference reads on, so that a wrong kind is reported at the start of the
    // variable and not behind it.
    at = task.wordStart;
    sclKeyword* word = first->parseReference(task, reference, 0);
    // Only a comma or the end of the statement may follow the variable; the callers rely on this
    // and test for the comma alone.
    if (!isComma(word) && !word->statementEndState()) word->generateReferenceTermError(task, 0, 0);
    // The kind is known only once the reference is resolved, so this check comes after the
    // parsing.
    if (reference.variable->variableKind() != kind) throw sclError(at, sclReferenceKindError(kind));
    return word;
}

// Appends the object with its entries and binds the variable to it.
template <class AddEntry>
void bindObject(sclTask& task, std::unique_ptr<sclDialogItem> item, sclVariableReference& reference,
                const char* at, std::vector<gstr>& entries, AddEntry addEntry) {
    sclDialogRuntime& dialog = task.getDialogRuntime();
    // Kept as a plain pointer because the unique_ptr is moved into the dialog below, while the
    // binding goes on referring to the object.
    sclDialogItem* object = item.get();
    for (const gstr& entry : entries) addEntry(*object, entry);
    auto binding = std::make_unique<sclDialogBinding>();
    binding->reference = std::move(reference);
    binding->item = object;
    binding->position = at;
    // This is the value restoreVariables writes back on Cancel. It is read through the binding
    // because the caller's reference has been moved from, and before addItem, so that a failing
    // read leaves the dialog without a half-bound object.
    binding->reference.variable->readValue(binding->reference, binding->initial);
    dialog.addItem(std::move(item));
    dialog.bindings.push_back(std::move(binding));
}

// The form for edits and check boxes, which have no entries.
void bindObject(sclTask& task, std::unique_ptr<sclDialogItem> item, sclVariableReference& reference, const char* at) {
    std::vector<gstr> none;
    bindObject(task, std::move(item), reference, at, none, [](sclDialogItem&, const gstr&) {});
}

// Reads strings after each comma while commas follow.
sclKeyword* readEntries(sclTask& task, sclKeyword* word, std::vector<gstr>& entries) {
    // The word passed in is the one behind the previous argument. If it is no comma, the entries
    // stay as they are and the same word is returned, so callers can call this unconditionally.
    while (isComma(word)) {
        gstr entry;
        word = readString(task, eitherWay, entry);
        entries.push_back(std::move(entry));
    }
    return word;
}

// After the caption and variable, an integer edit takes an optional suffix, minimum, maximum and
// width, in that order; the other kinds take an optional suffix and width. The suffix can be left
// out in both forms, since the type of the first optional argument tells which one it is. Whatever
// is not given stays at no suffix, width 0 and infinite limits.
int edit(sclTask& task, int32_t kind) {
    gstr caption;
    readString(task, moreFollow, caption);
    sclVariableReference reference;
    const char* at = nullptr;
    const bool number = kind == sclDialogEdit::real || kind == sclDialogEdit::integer;
    sclKeyword* word = readVariable(task, number ? sclVariable::kindNumber : sclVariable::kindString, reference, at);
    gstr suffix;
    int32_t width = 0;
    double min = -infinity, max = infinity;
    // Integer edits need their own branch because a number in first place is the minimum here, not
    // the width. A width can therefore be given only after both limits.
    if (isComma(word) && kind == sclDialogEdit::integer) {
        gvalue first;
        word = task.parseCommandArgument(stringType | numberType, first, eitherWay);
        bool haveMin = false;
        // The arguments "mm", 1, 10, 4 give suffix mm, limits 1 to 10 and width 4; with 1, 10, 4
        // the first number takes this place and the suffix is left out.
        if (first.kind() == gvalue::kindString) {
            suffix = copyOf(first.text);
            if (isComma(word)) {
                gvalue low;
                word = task.parseCommandArgument(numberType, low, eitherWay);
                low.getReal(min);
                haveMin = true;
            }
        } else {
            first.getReal(min);
            haveMin = true;
        }
        // Without a minimum there is no maximum either: a suffix standing alone leaves haveMin
        // false and both limits infinite.
        if (haveMin && isComma(word)) {
            // Noted before the argument is parsed, so that a maximum below the minimum is reported
            // where the maximum stands.
            const char* maxAt = task.cursor;
            gvalue high;
            word = task.parseCommandArgument(numberType, high, eitherWay);
            high.getReal(max);
            // Both limits are rounded the same way before they are compared. Equal limits are
            // allowed and leave one permitted value.
            if (gvalue::roundTo33Bits(max) < gvalue::roundTo33Bits(min)) throw sclError(maxAt, sclErrorIllegalValue);
            if (isComma(word)) {
                gvalue chars;
                word = task.parseCommandArgument(positiveType, chars, lastArgument);
                width = countOf(chars);
            }
        }
    } else if (isComma(word)) {
        gvalue first;
        word = task.parseCommandArgument(stringType | positiveType, first, eitherWay);
        if (first.kind() == gvalue::kindString) {
            suffix = copyOf(first.text);
            if (isComma(word)) {
                gvalue chars;
                word = task.parseCommandArgument(positiveType, chars, lastArgument);
                width = countOf(chars);
            }
        } else {
            width = countOf(first);
            // A number in first place is already the width, the last argument. It was parsed with
            // eitherWay because a suffix could have stood there, so a comma has to be refused
            // here.
            if (isComma(word)) throw sclError(task.wordStart, sclErrorTooManyArguments);
        }
    }
    // The object is made and bound only after all arguments are read, so a statement that fails to
    // parse adds nothing to the dialog.
    bindObject(task, std::make_unique<sclDialogEdit>(caption, suffix, kind, width, min, max), reference, at);
    return word->statementEndState();
}

// The variable comes first, as the group has no caption. The button texts are optional here, since
// radioButton can add them to the last object afterwards.
int radioGroup(sclTask& task, int32_t kind) {
    sclVariableReference reference;
    const char* at = nullptr;
    sclKeyword* word = readVariable(task, sclVariable::kindNumber, reference, at);
    std::vector<gstr> texts;
    word = readEntries(task, word, texts);
    bindObject(task, std::make_unique<sclDialogRadioGroup>(kind), reference, at, texts,
               [](sclDialogItem& group, const gstr& text) { group.addRadioButton(text); });
    return word->statementEndState();
}

// A wide list must give its width right after the variable. Both forms then take an optional
// height and the entries: for a wide list, 20, 5, "a", "b" means width 20, height 5 and two
// entries, while a plain list starts at the 5.
int list(sclTask& task, int32_t kind, bool wide) {
    gstr caption;
    readString(task, moreFollow, caption);
    sclVariableReference reference;
    const char* at = nullptr;
    sclKeyword* word = readVariable(task, sclVariable::kindNumber, reference, at);
    int32_t width = 0, height = 0;
    std::vector<gstr> entries;
    if (wide) {
        if (!isComma(word)) throw sclError(task.wordStart, sclErrorTooFewArguments);
        gvalue chars;
        word = task.parseCommandArgument(positiveType, chars, eitherWay);
        width = countOf(chars);
    }
    if (isComma(word)) {
        gvalue first;
        word = task.parseCommandArgument(stringType | positiveType, first, eitherWay);
        // A string in the height's place is already the first entry, so it is kept and the height
        // stays 0. The remaining entries are read below in either case.
        if (first.kind() == gvalue::kindString) entries.push_back(copyOf(first.text));
        else height = countOf(first);
    }
    word = readEntries(task, word, entries);
    bindObject(task, std::make_unique<sclDialogList>(caption, kind, width, height), reference, at, entries,
               [](sclDialogItem& object, const gstr& text) { object.addListItem(text); });
    return word->statementEndState();
}

// Parsed like a plain list, except that the optional number before the entries is the width; a
// menu has no height.
int menu(sclTask& task, int32_t kind) {
    gstr caption;
    readString(task, moreFollow, caption);
    sclVariableReference reference;
    const char* at = nullptr;
    sclKeyword* word = readVariable(task, sclVariable::kindNumber, reference, at);
    int32_t width = 0;
    std::vector<gstr> entries;
    if (isComma(word)) {
        gvalue first;
        word = task.parseCommandArgument(stringType | positiveType, first, eitherWay);
        if (first.kind() == gvalue::kindString) entries.push_back(copyOf(first.text));
        else width = countOf(first);
    }
    word = readEntries(task, word, entries);
    bindObject(task, std::make_unique<sclDialogMenu>(caption, kind, width), reference, at, entries,
               [](sclDialogItem& object, const gstr& text) { object.addMenuItem(text); });
    return word->statementEndState();
}

// LITEM, MITEM and RDBTN: strings for the last object, which must take them.
template <class Add>
int addToLast(sclTask& task, int32_t error, Add add) {
    // Position and object are fixed before the loop, so a refusal is reported at the first
    // argument, whichever string was refused. Strings added before it are not taken back.
    const char* at = task.cursor;
    sclDialogItem* last = task.getDialogRuntime().lastItem();
    sclKeyword* word = nullptr;
    do {
        gstr text;
        word = readString(task, eitherWay, text);
        // The last object is null while the dialog is empty. The string is parsed first, so a
        // faulty expression is reported before the misplaced statement.
        if (!last || !add(*last, text)) throw sclError(at, error);
    } while (isComma(word));
    return word->statementEndState();
}

int button(sclTask& task, int32_t kind) {
    const char* at = task.cursor;
    gstr text;
    sclKeyword* word = readString(task, lastArgument, text);
    // An empty caption is refused at the argument's position, which was noted before parsing moved
    // on.
    if (text.length() == 0) throw sclError(at, sclErrorIllegalValue);
    task.getDialogRuntime().addButton(text, kind);
    return word->statementEndState();
}

// The operation decides which arguments follow the variable: add takes a text, set a number and a
// text, remove a number, and clear nothing. Add and remove also accept a second variable that
// receives an entry number.
enum class itemOperation { add, set, remove, clear };

int changeItems(sclTask& task, bool menu, itemOperation operation) {
    // Noted at once, because wordStart moves on as soon as arguments are parsed.
    const char* command = task.wordStart;
    if (!task.runningDialog)
        throw sclError(command, menu ? sclErrorDialogMenuItemOutsideDialog : sclErrorDialogListItemOutsideDialog);
    const char* at = task.cursor;
    sclVariableReference reference;
    sclKeyword* word = task.parseReferenceArgument(sclVariable::kindNumber, reference,
                                                   operation == itemOperation::clear ? lastArgument : moreFollow, 0);
    // Stays -1 for add and clear, which name no entry.
    int32_t index = -1;
    const char* numberAt = nullptr;
    if (operation == itemOperation::set || operation == itemOperation::remove) {
        numberAt = task.cursor;
        gvalue n;
        word = task.parseCommandArgument(positiveType, n, operation == itemOperation::set ? moreFollow : eitherWay);
        // Programs count entries from 1 and the objects from 0, so entry 3 becomes index 2.
        index = countOf(n) - 1;
    }
    gstr text;
    const bool withText = operation == itemOperation::add || operation == itemOperation::set;
    if (withText) word = readString(task, operation == itemOperation::set ? lastArgument : eitherWay, text);
    sclVariableReference out;
    if ((operation == itemOperation::add || operation == itemOperation::remove) && isComma(word))
        word = task.parseReferenceArgument(sclVariable::kindNumber, out, lastArgument, 0);
    // The object is not told the operation but sees it from the arguments: a text with index -1 is
    // an add and with an index a set; no text with index -1 is a clear and with an index a remove.
    // The index goes in by reference, so the object can return the one it used.
    const int32_t status = task.runningDialog->editItems(menu, reference, index, withText ? &text : nullptr);
    // A missing entry is reported at the entry number if one was given. Other failures, such as a
    // variable without a list or menu, are reported at the variable.
    if (status == sclDialogStatus::noSuchListEntry || status == sclDialogStatus::noSuchMenuEntry)
        throw sclError(numberAt ? numberAt : at, status);
    if (status != sclDialogStatus::done) throw sclError(at, status);
    // Written only after the change succeeded, and counted from 1 again: index 2 is stored as 3.
    if (out.variable) {
        gvalue number;
        sclSetReal(number, static_cast<double>(index) + 1);
        out.variable->setValue(out, number);
    }
    return word->statementEndState();
}

enum class itemQuery { count, max, text, exists };

void queryItems(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position, bool menu,
                itemQuery query) {
    // Functions get their own position passed in, as the task's current word may already lie
    // behind them when they are evaluated.
    if (!task.runningDialog)
        throw sclError(position, menu ? sclErrorDialogMenuItemOutsideDialog : sclErrorDialogListItemOutsideDialog);
    const sclVariableReference& reference = arguments.references[0];
    if (query == itemQuery::count || query == itemQuery::max) {
        int32_t count = 0;
        // Both queries share one call: count leaves out deleted entries, max includes them and so
        // gives the highest entry number.
        const int32_t status = task.runningDialog->countItems(menu, reference, query == itemQuery::count, count);
        if (status != sclDialogStatus::done) throw sclError(arguments.starts[0], status);
        sclSetReal(result, count);
        return;
    }
    // Entry numbers start at 1 here too, so the first entry is index 0.
    const int32_t index = countOf(arguments.values[0]) - 1;
    gstr text;
    const int32_t status = task.runningDialog->itemText(menu, reference, index, text);
    const bool missing = status == sclDialogStatus::noSuchListEntry || status == sclDialogStatus::noSuchMenuEntry;
    // For this query a missing entry is an answer, not an error. Other failures, such as a
    // variable bound to no object, still throw.
    if (query == itemQuery::exists) {
        if (status != sclDialogStatus::done && !missing) throw sclError(arguments.starts[0], status);
        // A result that still holds a string is made a number before the truth value is set.
        if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
        result.setBoolean(status == sclDialogStatus::done ? 1 : 0);
        return;
    }
    // The second argument is the entry number and the first the variable, so the error points at
    // the one that is wrong.
    if (missing) throw sclError(arguments.starts[1], status);
    if (status != sclDialogStatus::done) throw sclError(arguments.starts[0], status);
    result.setString(std::move(text));
}

}  // namespace

namespace sclDialogWords {

int title(sclTask& task) {
    const char* at = task.cursor;
    gstr text;
    sclKeyword* word = readString(task, lastArgument, text);
    if (text.length() == 0) throw sclError(at, sclErrorIllegalValue);
    // Replaces the program name that the runtime took as its title when it was made; a later title
    // statement replaces this one in turn.
    task.getDialogRuntime().title = std::move(text);
    return word->statementEndState();
}

int text(sclTask& task) {
    gstr shown;
    shown.assign("", 0);
    sclKeyword* word = task.formatPrintList(shown, 0, 0, 0);
    // A print list that yields no characters adds no object, and the statement still succeeds.
    if (shown.length() > 0) task.getDialogRuntime().addItem(std::make_unique<sclDialogStaticText>(shown));
    return word->statementEndState();
}

int line(sclTask& task) {
    // Checked before the line is added, so that surplus arguments do not leave a line behind.
    const int state = task.requireEnd();
    task.getDialogRuntime().addItem(std::make_unique<sclDialogLine>());
    return state;
}

int numberEdit(sclTask& task) { return edit(task, sclDialogEdit::real); }
int integerEdit(sclTask& task) { return edit(task, sclDialogEdit::integer); }
int passwordEdit(sclTask& task) { return edit(task, sclDialogEdit::password); }
int optionalPasswordEdit(sclTask& task) { return edit(task, sclDialogEdit::optionalPassword); }
int textEdit(sclTask& task) { return edit(task, sclDialogEdit::text); }
int optionalTextEdit(sclTask& task) { return edit(task, sclDialogEdit::optionalText); }

// Here the variable precedes the caption, unlike in edits, lists and menus. The caption is
// required, so a missing comma is an error.
int checkBox(sclTask& task) {
    sclVariableReference reference;
    const char* at = nullptr;
    sclKeyword* word = readVariable(task, sclVariable::kindBoolean, reference, at);
    if (!isComma(word)) throw sclError(task.wordStart, sclErrorTooFewArguments);
    gstr caption;
    word = readString(task, lastArgument, caption);
    bindObject(task, std::make_unique<sclDialogCheckBox>(caption), reference, at);
    return word->statementEndState();
}

// The leading :: is needed here and in the functions below: inside this namespace the plain name
// finds the one-argument function, which hides the helper that does the work.
int radioGroup(sclTask& task) { return ::radioGroup(task, sclDialogRadioGroup::required); }
int optionalRadioGroup(sclTask& task) { return ::radioGroup(task, sclDialogRadioGroup::optional); }
int radioButton(sclTask& task) {
    return addToLast(task, sclErrorMisplacedRdbtn, [](sclDialogItem& o, const gstr& t) { return o.addRadioButton(t); });
}

int list(sclTask& task) { return ::list(task, sclDialogList::inOrder, false); }
int sortedList(sclTask& task) { return ::list(task, sclDialogList::sortedRequired, false); }
int optionalList(sclTask& task) { return ::list(task, sclDialogList::inOrderOptional, false); }
int sortedOptionalList(sclTask& task) { return ::list(task, sclDialogList::sortedOptional, false); }
int wideList(sclTask& task) { return ::list(task, sclDialogList::inOrder, true); }
int wideSortedList(sclTask& task) { return ::list(task, sclDialogList::sortedRequired, true); }
int wideOptionalList(sclTask& task) { return ::list(task, sclDialogList::inOrderOptional, true); }
int wideSortedOptionalList(sclTask& task) { return ::list(task, sclDialogList::sortedOptional, true); }
// Fails when the last object does not take list entries, so these statements must directly follow
// their list. Radio buttons and menu entries work the same way.
int listItem(sclTask& task) {
    return addToLast(task, sclErrorMisplacedLitem, [](sclDialogItem& o, const gstr& t) { return o.addListItem(t); });
}

int menu(sclTask& task) { return ::menu(task, sclDialogMenu::required); }
int optionalMenu(sclTask& task) { return ::menu(task, sclDialogMenu::optional); }
int menuItem(sclTask& task) {
    return addToLast(task, sclErrorMisplacedMitem, [](sclDialogItem& o, const gstr& t) { return o.addMenuItem(t); });
}

int button(sclTask& task) { return ::button(task, sclDialogButton::plain); }
int alwaysButton(sclTask& task) { return ::button(task, sclDialogButton::always); }

int cancelButton(sclTask& task) {
    const char* command = task.wordStart;
    gstr text;
    // The caption is optional, so the first word is examined by hand; readString would demand an
    // expression.
    sclKeyword* word = task.parseKeyword(1);
    if (word->statementEndState()) {
        text.loadString(stringDialogCancel);
    } else {
        const char* at = task.wordStart;
        gvalue value;
        word = parseExpression(word, task, value, sclPrecedence::whole);
        // Since the expression is parsed directly, the checks on what follows it, on its type and
        // on its length are made here, in the order in which an error would be met.
        if (isComma(word)) throw sclError(task.wordStart, sclErrorTooManyArguments);
        if (!word->statementEndState()) word->generateExpressionTermError(task);
        if (value.kind() != gvalue::kindString) throw sclError(at, sclErrorStringExpected);
        if (value.text.length() == 0) throw sclError(at, sclErrorIllegalValue);
        text = copyOf(value.text);
    }
    // A dialog holds one cancel button, and addButton returns false for another. This is reported
    // at the statement itself, because the caption may be absent.
    if (!task.getDialogRuntime().addButton(text, sclDialogButton::cancel)) throw sclError(command, sclErrorSecondCancelbtn);
    return word->statementEndState();
}

int addListItem(sclTask& task) { return changeItems(task, false, itemOperation::add); }
int setListItem(sclTask& task) { return changeItems(task, false, itemOperation::set); }
int deleteListItem(sclTask& task) { return changeItems(task, false, itemOperation::remove); }
int clearListItems(sclTask& task) { return changeItems(task, false, itemOperation::clear); }
int addMenuItem(sclTask& task) { return changeItems(task, true, itemOperation::add); }
int setMenuItem(sclTask& task) { return changeItems(task, true, itemOperation::set); }
int deleteMenuItem(sclTask& task) { return changeItems(task, true, itemOperation::remove); }
int clearMenuItems(sclTask& task) { return changeItems(task, true, itemOperation::clear); }

int error(sclTask& task) {
    if (!task.runningDialog) throw sclError(task.wordStart, sclErrorDlgerrorOutsideDialog);
    const char* at = task.cursor;
    sclVariableReference reference;
    sclKeyword* word = task.parseReferenceArgument(anyKind, reference, lastArgument, 0);
    // The object stays marked until the next button press clears it, and transmitChanges sends its
    // number to the peer.
    if (!task.runningDialog->setErrorObject(reference)) throw sclError(at, sclErrorDlgerrorVariableNotUsed);
    return word->statementEndState();
}

int dialog(sclTask& task) {
    // The task gives up the runtime, so the next building statement starts a new dialog. This one
    // lives until the function returns.
    std::unique_ptr<sclDialogRuntime> shown = task.takeDialogRuntime();
    sclKeyword* word = task.parseKeyword(1);
    if (!word->statementEndState()) {
        const char* at = task.wordStart;
        word = word->parseReference(task, shown->result, 0);
        if (!isComma(word) && !word->statementEndState()) word->generateReferenceTermError(task, 0, 0);
        // The result must be a number, as it receives the button number before the subroutine runs
        // and 0 on Cancel.
        if (shown->result.variable->variableKind() != sclVariable::kindNumber)
            throw sclError(at, sclErrorNumericalVariableExpected);
        if (isComma(word)) {
            const char* target = nullptr;
            word = task.findLineTarget(target, 0);
            // Can be set only together with a result variable, through which the subroutine learns
            // the button and can keep the dialog open.
            shown->subroutine = target;
        }
    }
    // Returned when the program goes on behind the statement: after a button such as 2, whose
    // number is in the result variable unless the subroutine changed it, or after Cancel with a
    // result variable.
    const int state = word->statementEndState();
    const int32_t code = task.doDialog(*shown);
    if (code == sclDialogRuntime::ended) return stateEnded;
    if (code == sclDialogRuntime::aborted) return stateAborted;
    if (code == sclDialogRuntime::cancelled) {
        // Without a result variable the program could not notice the Cancel, so it ends as with
        // END. With one, the bound variables get their first values back, the result becomes 0 and
        // the program goes on.
        if (!shown->result.variable) return stateEnded;
        shown->restoreVariables();
    }
    return state;
}

// The functions below differ only in the flag that chooses list or menu and in the query;
// queryItems writes the answer into r.
void countListItems(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, false, itemQuery::count); }
void countMenuItems(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, true, itemQuery::count); }
void maxListItem(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, false, itemQuery::max); }
void maxMenuItem(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, true, itemQuery::max); }
void listItemText(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, false, itemQuery::text); }
void menuItemText(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, true, itemQuery::text); }
void listItemExists(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, false, itemQuery::exists); }
void menuItemExists(sclTask& t, gvalue& r, sclArgumentList& a, const char* p) { queryItems(t, r, a, p, true, itemQuery::exists); }

}  // namespace sclDialogWords
