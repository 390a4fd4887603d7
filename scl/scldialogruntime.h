// A script dialog bound to the program that built it: the dialog description plus the
// program variables its objects show and set, the DIALOG statement's result variable and
// button subroutine, and the task that owns it. It runs on the task's own thread: it sends
// the dialog to where it is shown (this computer's user interface or a peer), stores what
// the operator entered into the variables, runs the button subroutine in the program and
// tells the window to stay open, refresh or end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gvalue.h"
#include "scl/scldialog.h"
#include "scl/sclvariable.h"

class gstream;
class sclTask;
class sclDialogRuntime;

// A variable shown by a dialog object.
struct sclDialogBinding {
    sclVariableReference reference;
    sclDialogItem* item = nullptr;   // owned by the dialog
    const char* position = nullptr;  // where the variable stands in the program
    gvalue initial;                  // its value when the object was made (Cancel restores it)
};

// Where a dialog is shown and answered. An answer is a button number (0: cancelled) and,
// for a button, the entered values, which the peer stores through receiveState.
class sclDialogPeer {
public:
    virtual ~sclDialogPeer() = default;
    // Shows the dialog (description and values); false when no answer came (the link went
    // or the dialog could not be shown), which counts as cancelled.
    virtual bool open(sclDialogRuntime& dialog, uint32_t& button) = 0;
    // The dialog stays open with the program's new values and entries; the next answer.
    virtual bool update(sclDialogRuntime& dialog, uint32_t& button) = 0;
    // The dialog ends.
    virtual void close(sclDialogRuntime& dialog) = 0;
};

class sclDialogRuntime : public sclDialog {
public:
    // The end codes besides button numbers.
    static constexpr int32_t cancelled = 0, ended = -1, aborted = -2;

    // Titled with the task's program name.
    explicit sclDialogRuntime(sclTask& task);

    // Runs the dialog where the peer shows it: the end code.
    int32_t run(sclDialogPeer& peer);
    // The subroutine for the button; the button becomes 0 when the subroutine left 0 in
    // the result variable (the dialog stays open). The interpreter's state.
    int runButtonSubroutine(uint32_t& button);
    // Cancel with a result variable: every variable back to its first value, the result 0.
    void restoreVariables();
    // Every variable's value suits its object; else error 29 is reported at the first that
    // does not.
    bool checkVariables();

    // The entries of the list or menu bound to the variable, for the item statements and
    // functions: 132/136 when no object is bound to it, else the object's status.
    int32_t countItems(bool menu, const sclVariableReference& reference, bool nonDeletedOnly, int32_t& count);
    int32_t itemText(bool menu, const sclVariableReference& reference, int32_t index, gstr& text);
    int32_t editItems(bool menu, const sclVariableReference& reference, int32_t& index, const gstr* text);
    // DLGERROR: the bound object becomes the error object; false when none is bound to it.
    bool setErrorObject(const sclVariableReference& reference);

    // The peer forms: the values (newest binding first), and the error object and entry
    // changes of a dialog that stays open. Values from a peer are checked against their
    // objects before they reach a variable.
    void transmitState(gstream& stream);
    void receiveState(gstream& stream);
    void transmitChanges(gstream& stream);

    // Newest first is the order of every walk; the vector keeps them oldest first.
    template <class Visit>
    void forEachBinding(Visit visit) {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) visit(**it);
    }
    sclDialogBinding* findBinding(const sclVariableReference& reference);

    sclTask& task;
    std::vector<std::unique_ptr<sclDialogBinding>> bindings;
    sclVariableReference result;        // no variable when DIALOG had no arguments
    const char* subroutine = nullptr;   // the subroutine's line, null for none
};
