/*
 * Ties the named words of SCL to the shared objects that act for them, and defines how commands,
 * clause words, REM and constants behave wherever they are met. The dictionary is filled once,
 * from a list of special words and two tables, one of commands and one of functions; from then on
 * sclFindKeyword only reads it, so tasks can look words up without a lock. A word found at the
 * start of a statement gets execute, which for a command checks the rights of the task and then
 * hands over to its callback. While a branch or loop body is passed over, matchBlock is called
 * instead, and the words share a skip state that tells whether a block end may count at that
 * place.
 */
#include "scl/sclkeyworddictionary.h"

#include <stdexcept>

#include "scl/sclarguments.h"
#include "scl/sclerror.h"
#include "scl/sclflowcontrol.h"
#include "scl/sclfunctions.h"
#include "scl/sclprogramstatements.h"
#include "scl/sclpromptstatements.h"
#include "scl/sclbufferwords.h"
#include "scl/sclchannelwords.h"
#include "scl/sclcodewords.h"
#include "scl/sclcontextwords.h"
#include "scl/scldialogwords.h"
#include "scl/scldriverwords.h"
#include "scl/sclportwords.h"
#include "scl/sclregisterwords.h"
#include "scl/scltask.h"

// --- commands

int sclCommand::execute(sclTask& task, int) {
    // Both checks come before the callback reads anything, so a refused command has no effect and
    // task.wordStart still points at the command itself. Their order decides the report: a command
    // refused on both counts raises the device driver program error.
    if (!task.isAllowedInDriverProgram(m_category)) throw sclError(task.wordStart, sclErrorIllegalCommandForDeviceDriverProgram);
    if (!task.isCategoryAllowed(m_category)) throw sclError(task.wordStart, sclErrorInappropriateCommand);
    return m_callback(task);
}
// A command may only begin a statement. In the other places of the protocol, from here to
// generateStatementTermError, it raises one and the same error at its own position.
sclKeyword* sclCommand::parseValue(sclTask& task, gvalue&, int) { throw sclError(task.wordStart, sclErrorMisplacedCommand); }
sclKeyword* sclCommand::parseReference(sclTask& task, sclVariableReference&, int) {
    throw sclError(task.wordStart, sclErrorMisplacedCommand);
}
sclKeyword* sclCommand::evaluateBinaryOperator(sclTask& task, gvalue&) { throw sclError(task.wordStart, sclErrorMisplacedCommand); }
void sclCommand::generateExpressionTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedCommand); }
void sclCommand::generateReferenceTermError(sclTask& task, int, int) { throw sclError(task.wordStart, sclErrorMisplacedCommand); }
void sclCommand::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedCommand); }

// Zero at any precedence makes the expression reader stop before GOTO or GOSUB and hand the word
// back, so a statement that has just read an expression can go on with the jump. An ordinary
// command has no such override here.
int sclFlowControlCommand::continuesExpression(int) { return 0; }
// Reached only if a reader ignores the zero from continuesExpression. That is a fault of the
// interpreter and not of the SCL program, hence a logic_error without a text position instead of
// an sclError.
sclKeyword* sclFlowControlCommand::evaluateBinaryOperator(sclTask&, gvalue&) {
    throw std::logic_error("sclFlowControlCommand::evaluateBinaryOperator() was called");
}
// 5 for GOTO and 6 for GOSUB, as the constructor of the dictionary registers them; these must stay
// in step with the numbers listed at sclKeyword::clauseKind.
int sclFlowControlCommand::clauseKind() { return m_clause; }

// In state 5 a block-end word is refused with the error it was registered with, for instance 44
// for ENDIF and 43 for ENDDO. In other states the callback decides, and unlike sclCommand::execute
// no category is checked.
int sclBlockEndCommand::execute(sclTask& task, int state) {
    if (state == 5) throw sclError(task.wordStart, m_misplacedError);
    return m_callback(task);
}

// Tells whether this word ends the skip that is under way. A nonzero result is the word's own end
// code (1 ENDIF, 2 ELSE, 3 ELSEIF, 4 ENDDO), so the caller learns which word it stopped at and not
// merely that it stopped.
int sclBlockEndCommand::matchBlock(sclTask& task, int kind, int& skipState) {
    int previous = skipState;
    // The state is cleared before any return, so that this word counts as an ordinary one for
    // whatever follows it; only the ELSEIF case below sets it again.
    skipState = 0;
    // The word counts only where the state left by the text before it is neither 0 nor 5. After an
    // ordinary word the state is 0, and an ENDIF there is passed over like any other word.
    if (previous == 0 || previous == 5) return 0;
    switch (m_endCode) {
        // Kind 0 looks for the next branch of an IF and stops at ENDIF, ELSE or ELSEIF; kind 1
        // passes a whole IF block and stops at ENDIF alone. That is why ENDIF answers to both
        // kinds and ELSE only to kind 0.
        case 1: return (kind == 0 || kind == 1) ? 1 : 0;
        case 2: return kind == 0 ? 2 : 0;
        case 3:
            if (kind == 0) return 3;
            // The THEN of this ELSEIF must not reach sclClauseKeyword::matchBlock under kind 1: it
            // would be taken for the start of a nested IF, and the ENDIF of the block being passed
            // would be used up for it. Under kind 3 a THEN does not nest, so the nested skip gets
            // past it.
            if (kind == 1) {
                // While passing a whole IF block, an ELSEIF's own condition is skipped too.
                task.skipNestedBlock(3);
                // The nested skip has moved the cursor on, so the next word may well be a block
                // end. State 6 is neither 0 nor 5 and lets an ENDIF met there count; with the 0
                // set above it would be missed.
                skipState = 6;
            }
            return 0;
        // ENDDO ends only a skip of kind 2. While an IF block is passed, the ENDDO of a loop
        // inside it is therefore ignored, just as its DO is not counted as nesting.
        case 4: return kind == 2 ? 4 : 0;
        // UNTIL, registered with code 5, comes here: it never ends a skip of any kind.
        default: return 0;
    }
}

// --- clause words

int sclClauseKeyword::execute(sclTask& task, int) { throw sclError(task.wordStart, m_expressionError); }
sclKeyword* sclClauseKeyword::parseValue(sclTask& task, gvalue&, int) {
    throw sclError(task.wordStart, m_expressionError);
}
sclKeyword* sclClauseKeyword::parseReference(sclTask& task, sclVariableReference&, int) {
    throw sclError(task.wordStart, m_expressionError);
}
int sclClauseKeyword::clauseKind() { return m_clause; }
void sclClauseKeyword::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, m_expressionError); }

// Keeps nested blocks from ending the outer skip too early. Suppose a false IF is searched for its
// ELSE and its body holds a complete IF ... THEN ... ELSE ... ENDIF: the inner THEN passes
// everything up to the inner ENDIF here, so the inner ELSE is never offered to the outer search.
int sclClauseKeyword::matchBlock(sclTask& task, int kind, int& skipState) {
    // Only a block of the kind being skipped can confuse the search: DO matters while an ENDDO is
    // sought (kind 2), THEN while an ENDIF or another branch is sought (kinds 0 and 1). In other
    // cases the word is passed like an ordinary one and leaves state 0.
    bool nests = (m_clause == 3 && kind == 2) || (m_clause == 4 && (kind == 0 || kind == 1));
    if (!nests) {
        skipState = 0;
        return 0;
    }
    // The word after DO or THEN tells the two forms apart. If it ends the statement, a line end or
    // ":", a block follows that has its own ENDDO or ENDIF; anything else means the body stands
    // directly behind the clause word and has no end word to wait for.
    sclKeyword* next = task.parseKeyword(0);
    // A nested IF is passed with kind 1 and not kind 0, even when the outer skip has kind 0,
    // because its ELSE and ELSEIF must be passed along with it.
    if (next->statementEndState()) task.skipNestedBlock(m_clause == 3 ? 2 : 1);
    else task.skipNestedBlock(3);
    // Lets a block end that directly follows the nested block count for the outer skip, since
    // matchBlock of the block-end words ignores a word met in state 0.
    skipState = 6;
    return 0;
}

// --- REM

int sclRemark::execute(sclTask& task, int state) {
    if (state == 5) throw sclError(task.wordStart, sclErrorMisplacedRemark);
    while (*task.cursor && *task.cursor != '\n') ++task.cursor;
    // The scan stops on the newline or the terminating zero without consuming it. The lexer then
    // returns the word for that end, and its state becomes the result, so a remark finishes a
    // statement just as the end of a line does.
    return task.parseKeyword(0)->statementEndState();
}
sclKeyword* sclRemark::parseValue(sclTask& task, gvalue&, int) { throw sclError(task.wordStart, sclErrorMisplacedRemark); }
sclKeyword* sclRemark::parseReference(sclTask& task, sclVariableReference&, int) {
    throw sclError(task.wordStart, sclErrorMisplacedRemark);
}
sclKeyword* sclRemark::evaluateBinaryOperator(sclTask& task, gvalue&) { throw sclError(task.wordStart, sclErrorMisplacedRemark); }
// The text of the remark must be passed here too: otherwise an ENDIF or THEN written in a comment
// would take part in the matching of blocks. The newline is left for the lexer, and the
// end-of-line word gets its own turn to set the state.
int sclRemark::matchBlock(sclTask& task, int, int& skipState) {
    while (*task.cursor && *task.cursor != '\n') ++task.cursor;
    skipState = 0;
    return 0;
}
void sclRemark::generateExpressionTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedRemark); }
void sclRemark::generateReferenceTermError(sclTask& task, int, int) { throw sclError(task.wordStart, sclErrorMisplacedRemark); }
void sclRemark::generateStatementTermError(sclTask& task) { throw sclError(task.wordStart, sclErrorMisplacedRemark); }

// --- constants

void sclIntegerConstant::getValueDirect(gvalue& value) {
    if (value.kind() == gvalue::kindString) sclSetReal(value, 0);
    value.setBoolean(m_value);
}
// sclSetReal also takes out the text of a former string and sets the flags that classify the
// number, so the value needs no preparation by the caller.
void sclRealConstant::getValueDirect(gvalue& value) { sclSetReal(value, m_value); }
void sclStringConstant::getValueDirect(gvalue& value) { value.setString(gstr(m_text, m_length)); }

// --- statements and functions built elsewhere later

int sclCommandNotAvailable(sclTask& task) { throw sclError(task.wordStart, sclErrorInappropriateCommand); }
// Reports at the position passed in and not at task.wordStart, because the arguments have been
// read by the time an evaluator runs and the current word may be a later one.
void sclFunctionNotAvailable(sclTask&, gvalue&, sclArgumentList&, const char* position) {
    throw sclError(position, sclErrorInappropriateFunction);
}

namespace {

// Adapts a method of the task to the plain callback form that a row of commandRows needs; the
// three functions below do the same for functionRows.
int setParentVariableStatement(sclTask& task) { return task.setParentVariable(); }
// PVAR, PVAR$ and PVAR% differ only in the kind they ask for: 2 number, 1 string, 4 boolean. For
// number and string these are the same codes that makeFunction uses for arguments.
void parentNumber(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position) {
    task.readParentVariable(2, result, arguments, position);
}
void parentString(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position) {
    task.readParentVariable(1, result, arguments, position);
}
void parentBoolean(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position) {
    task.readParentVariable(4, result, arguments, position);
}

struct commandRow {
    // The full name, with any trailing "$", "%" or "#" as part of it. PRINT and PRINT#, or LITEM
    // and LITEM$, are thus separate entries.
    const char* name;
    // The group that sclCommand::execute asks the task about. A wrong number here does not show at
    // startup; it makes the command available, or refused, in the wrong kinds of program.
    int32_t category;
    sclCommandCallback callback;
};

struct functionRow {
    const char* name;
    int32_t category;
    // One letter per argument: s string, n number, i int32, u uint32, p positive, y byte,
    // * any, & number variable by reference; a final "+" allows extra arguments.
    const char* signature;
    sclFunctionEvaluator evaluator;
};


// Adding a command takes one row here. Names share one space with functionRows and with the words
// added in the constructor, so a name used twice anywhere stops the building of the dictionary.
// Both tables must stay above builtAtStartup, whose initialisation reads them.
const commandRow commandRows[] = {
    // general
    {"END", 0, sclEndStatement}, {"FOR", 0, sclForStatement}, {"IF", 0, sclIfStatement},
    {"NEXT", 0, sclNextStatement}, {"ON", 0, sclOnStatement}, {"REPEAT", 0, sclRepeatStatement},
    {"RETURN", 0, sclReturnStatement}, {"WHILE", 0, sclWhileStatement},
    {"APPENDCSTR", 0, sclBufferWords::appendEscapedText}, {"APPENDENC", 0, sclCodeWords::appendEncoded},
    {"APPENDHEX", 0, sclBufferWords::appendHexText}, {"APPENDSTR", 0, sclBufferWords::appendText},
    {"PARSEDEC", 0, sclCodeWords::parseDecoded}, {"PARSEREGEX", 0, sclBufferWords::parsePattern}, {"SKIPDEC", 0, sclCodeWords::skipDecoded},
    {"SKIPREGEX", 0, sclBufferWords::skipPattern},
    {"CALL", 0, sclCallStatement}, {"DRVCALL", 0, sclDeviceCallStatement},
    // the calling program's variables
    {"SETPVAR", 1, setParentVariableStatement},
    // register writes
    {"CLRANAMAX", 3, sclRegisterWords::clearHighLimit}, {"CLRANAMIN", 3, sclRegisterWords::clearLowLimit},
    {"HIDE", 3, sclRegisterWords::hide}, {"INTMASK", 3, sclRegisterWords::maskInternally},
    {"INTUNMASK", 3, sclRegisterWords::unmaskInternally}, {"MASK", 3, sclRegisterWords::mask},
    {"REVERTOFFLOGSTR", 3, sclRegisterWords::revertOffLogText}, {"REVERTONLOGSTR", 3, sclRegisterWords::revertOnLogText},
    {"REVERTINDRANGE", 3, sclRegisterWords::revertIndicatorRange}, {"REVERTREGNAME", 3, sclRegisterWords::revertShownName},
    {"SETANAMAX", 3, sclRegisterWords::setHighLimit}, {"SETANAMIN", 3, sclRegisterWords::setLowLimit},
    {"SETANAVAL", 3, sclRegisterWords::setAnalogValue}, {"SETANAVALGL", 3, sclRegisterWords::setAnalogValueWithSide},
    {"SETANAVALS", 3, sclRegisterWords::setAnalogValues}, {"SETANAVALSGL", 3, sclRegisterWords::setAnalogValuesWithSides},
    {"SETBSTDLY", 3, sclRegisterWords::setBistateDelay}, {"SETBSTVAL", 3, sclRegisterWords::setBistateState},
    {"SETDIGVAL", 3, sclRegisterWords::setDigitalValue}, {"SETINDRANGE", 3, sclRegisterWords::setIndicatorRange},
    {"SETOFFLOGSTR", 3, sclRegisterWords::setOffLogText}, {"SETONLOGSTR", 3, sclRegisterWords::setOnLogText},
    {"SETREGNAME", 3, sclRegisterWords::setShownName}, {"SETSTRVAL", 3, sclRegisterWords::setStringValue},
    {"UNHIDE", 3, sclRegisterWords::unhide}, {"UNMASK", 3, sclRegisterWords::unmask}, {"SETPARAM", 3, sclSetParameterStatement},
    // driver-object writes
    {"MASKDRVOBJ", 5, sclDriverWords::maskObject}, {"SETDRVOBJVAL", 5, sclDriverWords::setObjectValue},
    {"SETDRVOBJVALGL", 5, sclDriverWords::setObjectValueWithSide}, {"SETDRVOBJVALS", 5, sclDriverWords::setObjectValues},
    {"SETDRVOBJVALSGL", 5, sclDriverWords::setObjectValuesWithSides}, {"UNMASKDRVOBJ", 5, sclDriverWords::unmaskObject},
    // user interaction and dialogs
    {"ASK", 6, sclAskStatement}, {"CONFIRM", 6, sclConfirmStatement}, {"ERRMSG", 6, sclErrorMessageStatement},
    {"INFO", 6, sclInfoStatement}, {"INPUT", 6, sclInputStatement}, {"PRINT", 6, sclPrintStatement},
    {"PROMPT", 6, sclPromptStatement},
    {"ADDLITEM", 6, sclDialogWords::addListItem}, {"ADDMITEM", 6, sclDialogWords::addMenuItem},
    {"BUTTON", 6, sclDialogWords::button}, {"BUTTON0", 6, sclDialogWords::alwaysButton},
    {"CANCELBTN", 6, sclDialogWords::cancelButton}, {"CHKBOX", 6, sclDialogWords::checkBox},
    {"CLRLITEMS", 6, sclDialogWords::clearListItems}, {"CLRMITEMS", 6, sclDialogWords::clearMenuItems},
    {"DELLITEM", 6, sclDialogWords::deleteListItem}, {"DELMITEM", 6, sclDialogWords::deleteMenuItem},
    {"DIALOG", 6, sclDialogWords::dialog}, {"DLGERROR", 6, sclDialogWords::error},
    {"DLGLINE", 6, sclDialogWords::line}, {"DLGTEXT", 6, sclDialogWords::text},
    {"DLGTITLE", 6, sclDialogWords::title}, {"INTEDIT", 6, sclDialogWords::integerEdit},
    {"LIST", 6, sclDialogWords::list}, {"LIST0", 6, sclDialogWords::optionalList},
    {"LISTW", 6, sclDialogWords::wideList}, {"LISTW0", 6, sclDialogWords::wideOptionalList},
    {"LITEM", 6, sclDialogWords::listItem}, {"MENU", 6, sclDialogWords::menu},
    {"MENU0", 6, sclDialogWords::optionalMenu}, {"MITEM", 6, sclDialogWords::menuItem},
    {"NUMEDIT", 6, sclDialogWords::numberEdit}, {"PWDEDIT", 6, sclDialogWords::passwordEdit},
    {"PWDEDIT0", 6, sclDialogWords::optionalPasswordEdit}, {"RDBTN", 6, sclDialogWords::radioButton},
    {"RDGRP", 6, sclDialogWords::radioGroup}, {"RDGRP0", 6, sclDialogWords::optionalRadioGroup},
    {"SETLITEM", 6, sclDialogWords::setListItem}, {"SETMITEM", 6, sclDialogWords::setMenuItem},
    {"SLIST", 6, sclDialogWords::sortedList}, {"SLIST0", 6, sclDialogWords::sortedOptionalList},
    {"SLISTW", 6, sclDialogWords::wideSortedList}, {"SLISTW0", 6, sclDialogWords::wideSortedOptionalList},
    {"STREDIT", 6, sclDialogWords::textEdit}, {"STREDIT0", 6, sclDialogWords::optionalTextEdit},
    // driver commands and ports
    {"DISABLECMD", 7, sclDriverWords::disableCommand}, {"DISABLEDRV", 7, sclDriverWords::disableDevice},
    {"DISABLEMSG", 7, sclDriverWords::disableMessage}, {"ENABLECMD", 7, sclDriverWords::enableCommand},
    {"ENABLEDRV", 7, sclDriverWords::enableDevice}, {"ENABLEMSG", 7, sclDriverWords::enableMessage},
    {"GRAB", 7, sclPortWords::grab}, {"RELEASE", 7, sclPortWords::release}, {"RESUME", 7, sclPortWords::resume},
    {"SENDBIN", 7, sclPortWords::sendBytes}, {"SENDCMD", 7, sclPortWords::sendCommand},
    {"SENDREPLY", 7, sclPortWords::sendReply}, {"SENDSTR", 7, sclPortWords::sendText},
    {"SUSPEND", 7, sclPortWords::suspend},
    // files, log, network channels
    {"CLOSE", 8, sclChannelWords::close}, {"CONNECT", 8, sclChannelWords::connect},
    {"FILELOG", 8, sclChannelWords::fileLog}, {"FILELOGR", 8, sclChannelWords::fileLogRed},
    {"FILELOGG", 8, sclChannelWords::fileLogGreen}, {"FILELOGB", 8, sclChannelWords::fileLogBlue},
    {"FILELOGC", 8, sclChannelWords::fileLogCyan}, {"FILELOGM", 8, sclChannelWords::fileLogMagenta},
    {"FILELOGY", 8, sclChannelWords::fileLogYellow}, {"INPUT#", 8, sclChannelWords::inputFrom},
    {"LIMITFLEN", 8, sclChannelWords::limitLength}, {"LOG", 8, sclChannelWords::log},
    {"LOGR", 8, sclChannelWords::logRed}, {"LOGG", 8, sclChannelWords::logGreen}, {"LOGB", 8, sclChannelWords::logBlue},
    {"LOGC", 8, sclChannelWords::logCyan}, {"LOGM", 8, sclChannelWords::logMagenta},
    {"LOGY", 8, sclChannelWords::logYellow}, {"OPEN", 8, sclChannelWords::open}, {"PRINT#", 8, sclChannelWords::printTo},
    {"SETFPOS", 8, sclChannelWords::setPosition},
    // program launch
    {"CALLRMT", 9, sclCallRemoteStatement}, {"DELAY", 9, sclDelayStatement}, {"DRVRUN", 9, sclDeviceRunStatement}, {"LAUNCH", 9, sclLaunchStatement},
    {"RUN", 9, sclRunStatement},
    {"RUNRMT", 9, sclRunRemoteStatement}, {"STARTNET", 9, sclStartNetStatement}, {"STOPNET", 9, sclStopNetStatement},
    // remote request and uplink replies
    {"RTSERROR", 15, sclRtsErrorStatement}, {"RTSSEND", 15, sclRtsSendStatement}, {"SABUSERROR", 16, sclSabusErrorStatement}, {"SABUSREPLY", 16, sclSabusReplyStatement},
};

// Several names may share an evaluator, as MITEQ$ and PRNCHKSUM$ do, so a change to one evaluator
// can alter more than one word. The signature must agree with what the evaluator takes from its
// argument list, since the compiler cannot check the one against the other.
const functionRow functionRows[] = {
    // category 0
    {"ABS", 0, "n", sclFunctions::absolute}, {"COS", 0, "n", sclFunctions::cosine}, {"EXP", 0, "n", sclFunctions::exponential}, {"LN", 0, "n", sclFunctions::naturalLog},
    {"LOG2", 0, "n", sclFunctions::binaryLog}, {"LOG10", 0, "n", sclFunctions::decimalLog}, {"RND", 0, "n", sclFunctions::roundHalfUp}, {"RNDDWN", 0, "n", sclFunctions::roundDown},
    {"RNDUP", 0, "n", sclFunctions::roundUp}, {"SIN", 0, "n", sclFunctions::sine}, {"SQRT", 0, "n", sclFunctions::squareRoot}, {"TAN", 0, "n", sclFunctions::tangent},
    {"ISTR$", 0, "n", sclFunctions::programString}, {"STR$", 0, "n", sclFunctions::localeString}, {"DAY", 0, "n", sclFunctions::day}, {"GMT", 0, "n", sclFunctions::toUtc},
    {"HRS", 0, "n", sclFunctions::hours}, {"INTVMINS$", 0, "n", sclFunctions::intervalMinutes}, {"INTVHRS$", 0, "n", sclFunctions::intervalHours},
    {"LCTIME", 0, "n", sclFunctions::toLocal}, {"MINS", 0, "n", sclFunctions::minutes}, {"MON", 0, "n", sclFunctions::month}, {"MON$", 0, "n", sclFunctions::monthName},
    {"MONAB$", 0, "n", sclFunctions::monthAbbreviation}, {"SECS", 0, "n", sclFunctions::seconds}, {"TIME$", 0, "n", sclFunctions::dateTimeText}, {"WKDAY", 0, "n", sclFunctions::weekday},
    {"WKDAY$", 0, "n", sclFunctions::weekdayName}, {"WKDAYAB$", 0, "n", sclFunctions::weekdayAbbreviation}, {"YR", 0, "n", sclFunctions::year},
    {"MOD", 0, "nn", sclFunctions::modulo},
    {"CHKSUM", 0, "s", sclFunctions::byteSum}, {"CHKSUM$", 0, "s", sclFunctions::byteSumCharacter}, {"LEN", 0, "s", sclFunctions::length}, {"LRC$", 0, "s", sclFunctions::exclusiveOrCharacter},
    {"MITEQ$", 0, "s", sclFunctions::printableCheckCharacter}, {"PRNCHKSUM$", 0, "s", sclFunctions::printableCheckCharacter}, {"ASCII", 0, "s", sclFunctions::ascii},
    {"BCDVAL", 0, "s", sclFunctions::bcdValue}, {"BEVAL", 0, "s", sclFunctions::lastHighValue}, {"BINVAL", 0, "s", sclFunctions::binaryValue}, {"CCNV$", 0, "s", sclFunctions::escapedText},
    {"HCNV$", 0, "s", sclFunctions::hexText}, {"HEXVAL", 0, "s", sclFunctions::hexValue}, {"HILOVAL", 0, "s", sclFunctions::firstHighValue}, {"IVAL", 0, "s", sclFunctions::programValue},
    {"LEVAL", 0, "s", sclFunctions::firstHighValue}, {"LOHIVAL", 0, "s", sclFunctions::lastHighValue}, {"OCTVAL", 0, "s", sclFunctions::octalValue}, {"SASCII", 0, "s", sclFunctions::signedAscii},
    {"SBEVAL", 0, "s", sclFunctions::signedLastHighValue}, {"SHILOVAL", 0, "s", sclFunctions::signedFirstHighValue}, {"SLEVAL", 0, "s", sclFunctions::signedFirstHighValue},
    {"SLOHIVAL", 0, "s", sclFunctions::signedLastHighValue}, {"VAL", 0, "s", sclFunctions::localeValue}, {"SUSPENDED%", 0, "s", sclDriverWords::portSuspended},
    {"CHKSUMHILO", 0, "sp", sclFunctions::laneSumFirstHigh}, {"CHKSUMLOHI", 0, "sp", sclFunctions::laneSumFirstLow}, {"LRCHILO", 0, "sp", sclFunctions::laneExclusiveOrFirstHigh},
    {"LRCLOHI", 0, "sp", sclFunctions::laneExclusiveOrFirstLow},
    {"CRC16", 0, "s+", sclFunctions::crc16Reflected}, {"CRC32", 0, "s+", sclFunctions::crc32}, {"CRCCCITT", 0, "s+", sclFunctions::crcCcitt},
    {"LEFT$", 0, "su", sclFunctions::left}, {"RIGHT$", 0, "su", sclFunctions::right}, {"DECODE", 0, "su", sclCodeWords::decodeNumber},
    {"DECODE$", 0, "su", sclCodeWords::decodeText}, {"DECODE%", 0, "su", sclCodeWords::decodeBoolean},
    {"MID$", 0, "spu", sclFunctions::mid},
    {"POS", 0, "ss", sclFunctions::find}, {"REGEXEND", 0, "ss", sclFunctions::regexEnd}, {"REGEXPOS", 0, "ss", sclFunctions::regexStart},
    {"DRVENABLED%", 0, "ss", sclDriverWords::deviceEnabled}, {"DRVREADY%", 0, "ss", sclDriverWords::deviceReady},
    {"MSGENABLED%", 0, "sss", sclDriverWords::messageEnabled},
    {"DECODEREGEX$", 0, "ssss", sclFunctions::decodeRegex},
    {"BCDFMT$", 0, "np", sclFunctions::bcdBytes}, {"BEFMT$", 0, "np", sclFunctions::lastHighBytes}, {"BINFMT$", 0, "np", sclFunctions::binaryDigits},
    {"HEXFMT$", 0, "np", sclFunctions::hexDigits}, {"HEXFMT2$", 0, "np", sclFunctions::lowerHexDigits}, {"HILOFMT$", 0, "np", sclFunctions::firstHighBytes},
    {"LEFMT$", 0, "np", sclFunctions::firstHighBytes}, {"LOHIFMT$", 0, "np", sclFunctions::lastHighBytes}, {"OCTFMT$", 0, "np", sclFunctions::octalDigits},
    {"FMT$", 0, "nuu", sclFunctions::fixedPoint},
    {"CHR$", 0, "y", sclFunctions::character},
    {"ENCODE$", 0, "u*", sclCodeWords::encode},
    {"MKTIME", 0, "iiiiii", sclFunctions::makeTime},
    {"USRPRV%", 0, "p", sclContextWords::userPrivilege},
    {"TIME", 0, "", sclFunctions::now}, {"NETUP%", 0, "", sclContextWords::networkUp}, {"PRGNAME$", 0, "", sclContextWords::programName}, {"USR$", 0, "", sclContextWords::userName},
    {"USRLVL", 0, "", sclContextWords::userLevel},
    // category 1
    {"PVAR", 1, "s", parentNumber}, {"PVAR$", 1, "s", parentString}, {"PVAR%", 1, "s", parentBoolean},
    // category 2
    {"ANAGL", 2, "s+", sclRegisterWords::analogSide}, {"ANAHIGH", 2, "s+", sclRegisterWords::analogHighest},
    {"ANALOW", 2, "s+", sclRegisterWords::analogLowest}, {"ANAVAL", 2, "s+", sclRegisterWords::analogValue},
    {"ANAMAX", 2, "s", sclRegisterWords::analogHighLimit}, {"ANAMIN", 2, "s", sclRegisterWords::analogLowLimit},
    {"BSTDLY", 2, "s", sclRegisterWords::bistateDelay}, {"BSTVAL%", 2, "s", sclRegisterWords::bistateOn},
    {"DIGVAL", 2, "s", sclRegisterWords::digitalValue}, {"DIGVAL$", 2, "s", sclRegisterWords::digitalName},
    {"ONLOGSTR$", 2, "s", sclRegisterWords::onLogText}, {"OFFLOGSTR$", 2, "s", sclRegisterWords::offLogText},
    {"REGERR%", 2, "s", sclRegisterWords::inError}, {"REGHIDDEN%", 2, "s", sclRegisterWords::isHidden},
    {"REGMASK%", 2, "s", sclRegisterWords::isMasked}, {"REGNAME$", 2, "s", sclRegisterWords::shownName},
    {"REGSTAT%", 2, "s", sclRegisterWords::isPresent}, {"STRVAL$", 2, "s", sclRegisterWords::stringValue},
    {"PARAM", 2, "s", sclContextWords::parameterNumber},
    {"PARAM$", 2, "s", sclContextWords::parameterText}, {"PARAM%", 2, "s", sclContextWords::parameterOn},
    // category 4
    {"DRVOBJERR%", 4, "sss+", sclDriverWords::objectInError}, {"DRVOBJGL", 4, "sss+", sclDriverWords::objectSide},
    {"DRVOBJHIGH", 4, "sss+", sclDriverWords::objectHighest}, {"DRVOBJLOW", 4, "sss+", sclDriverWords::objectLowest},
    {"DRVOBJMASK%", 4, "sss+", sclDriverWords::objectMasked}, {"DRVOBJVAL", 4, "sss+", sclDriverWords::objectValue},
    {"DRVOBJVAL$", 4, "sss+", sclDriverWords::objectText}, {"DRVOBJVAL%", 4, "sss+", sclDriverWords::objectState},
    {"DRVPRM", 4, "sss", sclDriverWords::parameterNumber}, {"DRVPRM$", 4, "sss", sclDriverWords::parameterText},
    {"DRVPRM%", 4, "sss", sclDriverWords::parameterState},
    // category 6
    {"COUNTLITEMS", 6, "&", sclDialogWords::countListItems}, {"COUNTMITEMS", 6, "&", sclDialogWords::countMenuItems},
    {"MAXLITEM", 6, "&", sclDialogWords::maxListItem}, {"MAXMITEM", 6, "&", sclDialogWords::maxMenuItem},
    {"LITEM$", 6, "&p", sclDialogWords::listItemText}, {"LITEMEXISTS%", 6, "&p", sclDialogWords::listItemExists},
    {"MITEM$", 6, "&p", sclDialogWords::menuItemText}, {"MITEMEXISTS%", 6, "&p", sclDialogWords::menuItemExists},
    // category 7
    {"CMDENABLED%", 7, "sss+", sclDriverWords::commandEnabled},
    {"DRVDATA$", 7, "", sclDriverWords::lastReplyText}, {"DRVERROR", 7, "", sclDriverWords::lastErrorNumber},
    {"DRVERROR$", 7, "", sclDriverWords::lastErrorText}, {"DRVERROR%", 7, "", sclDriverWords::lastFailed},
    {"DRVSUCCESS%", 7, "", sclDriverWords::lastSucceeded}, {"DRVTIMEOUT%", 7, "", sclDriverWords::lastTimedOut},
    {"DRVNDATA$", 7, "s", sclDriverWords::namedReplyText}, {"DRVNERROR", 7, "s", sclDriverWords::namedErrorNumber},
    {"DRVNERROR$", 7, "s", sclDriverWords::namedErrorText},
    // category 8
    {"FLEN", 8, "n", sclChannelWords::fileLength}, {"FPOS", 8, "n", sclChannelWords::filePosition},
    // categories 10 to 15
    {"BUFFER", 10, "p", sclContextWords::bufferByte}, {"BUFFER$", 10, "", sclContextWords::bufferText},
    {"TRIGGER$", 11, "", sclContextWords::triggerName},
    {"TRIGGERDRV$", 12, "", sclContextWords::triggerDriverName},
    {"TRIGGERMSG$", 13, "", sclContextWords::triggerMessageName},
    {"TRIGGERPRM", 14, "s", sclDriverWords::triggerNumber}, {"TRIGGERPRM$", 14, "s", sclDriverWords::triggerText},
    {"TRIGGERPRM%", 14, "s", sclDriverWords::triggerState},
    {"RTSPRM$", 15, "p", sclContextWords::requestParameter},
};

// Translates the signature into one type code per argument, in order, and a flag for extra
// arguments. "sp" becomes the codes 1 and 32 with flag 0; "sss+" becomes 1, 1, 1 with flag 1; an
// empty signature gives no codes at all, as for TIME.
sclFunction* makeFunction(const functionRow& row) {
    std::vector<int32_t> types;
    int32_t extra = 0;
    for (const char* p = row.signature; *p; ++p) {
        switch (*p) {
            case 's': types.push_back(1); break;
            case 'n': types.push_back(2); break;
            case 'i': types.push_back(8); break;
            case 'u': types.push_back(16); break;
            case 'p': types.push_back(32); break;
            case 'y': types.push_back(64); break;
            // 255 has all eight low bits set and so includes every one of the single-bit codes
            // above.
            case '*': types.push_back(255); break;
            // 0x102 is the number code 2 with the bit 0x100 added for passing by reference; that
            // bit lies outside the 255 of "*", so "any" does not include it.
            case '&': types.push_back(0x102); break;
            case '+': extra = 1; break;
            // The tables are read during static initialisation, so an unknown letter in a
            // signature ends the program before main and cannot go unnoticed until the function is
            // called.
            default: throw std::logic_error("bad signature in the keyword dictionary");
        }
    }
    return new sclFunction(std::move(types), extra, row.evaluator, row.category);
}

// Built before main and before any thread starts.
const sclKeywordDictionary& builtAtStartup = sclKeywordDictionary::instance();

}  // namespace

// The static local is built on the first call, so code that runs during the static initialisation
// of other files can use the dictionary as well, whatever the order. Callers get it as const, and
// after construction its entries stay as they are.
const sclKeywordDictionary& sclKeywordDictionary::instance() {
    static const sclKeywordDictionary dictionary;
    return dictionary;
}

// Wraps the handler in an entry keyed by its name. Call it only while the dictionary is being
// built, as lookups take no lock.
void sclKeywordDictionary::add(const char* name, sclKeyword* handler) {
    auto* entry = new sclKeywordEntry(name, handler);
    // insert refuses a name that is already present. The table has then not taken the entry, so it
    // is deleted here, and the throw makes a duplicate a startup failure instead of letting one
    // word silently hide another.
    if (!m_table.insert(entry)) {
        delete entry;
        throw std::logic_error("duplicate name in the keyword dictionary");
    }
}

sclKeywordDictionary::sclKeywordDictionary() {
    // Only operators spelled with letters are entered here; those written with symbols are the
    // shared objects of sclWords. AND has level 3 and OR and XOR level 2, so a OR b AND c groups
    // as a OR (b AND c).
    add("AND", new sclBinaryOperator(sclOperator::logicalAnd, sclPrecedence::logicalAnd));
    add("OR", new sclBinaryOperator(sclOperator::logicalOr, sclPrecedence::orXor));
    add("XOR", new sclBinaryOperator(sclOperator::logicalXor, sclPrecedence::orXor));
    // NOT has level 5, above the comparisons at 4, so NOT a = b groups as (NOT a) = b.
    add("NOT", new sclUnaryOperator(sclOperator::logicalNot, sclPrecedence::logicalNot));
    // The first number is the error raised where the word is misplaced, the second its clause
    // number. matchBlock relies on 3 being DO and 4 being THEN.
    add("TO", new sclClauseKeyword(75, 1));
    add("STEP", new sclClauseKeyword(70, 2));
    add("DO", new sclClauseKeyword(13, 3));
    add("THEN", new sclClauseKeyword(74, 4));
    add("REM", new sclRemark);
    add("TRUE%", new sclIntegerConstant(1));
    add("FALSE%", new sclIntegerConstant(0));
    // This is pi rounded to single precision, about 0.000000087 above the closest double. Results
    // that SCL programs compute with PI depend on these exact digits.
    add("PI", new sclRealConstant(3.1415927410125732));
    // The length is given beside the text and must be kept in step with it. RET$ is a single
    // carriage return, with no line feed.
    add("RET$", new sclStringConstant("\r", 1));
    add("TAB$", new sclStringConstant("\t", 1));
    add("QUT$", new sclStringConstant("\"", 1));
    // The second argument is the end code that matchBlock switches on and returns, the third the
    // error for a misplaced word. Renumbering the codes means changing that switch and whatever
    // reads its result.
    add("ENDIF", new sclBlockEndCommand(sclEndIfStatement, 1, 44));
    add("ELSE", new sclBlockEndCommand(sclElseStatement, 2, 41));
    add("ELSEIF", new sclBlockEndCommand(sclElseIfStatement, 3, 42));
    add("ENDDO", new sclBlockEndCommand(sclEndDoStatement, 4, 43));
    add("UNTIL", new sclBlockEndCommand(sclUntilStatement, 5, 50));
    add("GOTO", new sclFlowControlCommand(sclGotoStatement, 5));
    add("GOSUB", new sclFlowControlCommand(sclGosubStatement, 6));
    // The tables come after the special words, so a row that repeats one of those names is the one
    // that fails in add. Each row gets an object of its own, even where two rows share a callback
    // or an evaluator.
    for (const commandRow& row : commandRows) add(row.name, new sclCommand(row.callback, row.category));
    for (const functionRow& row : functionRows) add(row.name, makeFunction(row));
}

sclKeywordDictionary::~sclKeywordDictionary() = default;

// Lists the entries in bucket order, which is not alphabetical; a caller that shows them has to
// sort. The pointers refer to entries inside the dictionary and must not be deleted. The cast
// holds because add puts nothing but sclKeywordEntry objects into the table.
std::vector<const sclKeywordEntry*> sclKeywordDictionary::entries() const {
    std::vector<const sclKeywordEntry*> all;
    for (uint32_t b = 0; b < m_table.bucketCount(); ++b)
        for (jhashKeyedNode* node = m_table.bucket(b); node; node = node->next)
            all.push_back(static_cast<const sclKeywordEntry*>(node));
    return all;
}

// Returns null for a name that is no keyword, so the caller must test the result before using it.
// The object returned is the one shared by all tasks: it must neither be deleted nor be given
// state that belongs to a single run.
sclKeyword* sclFindKeyword(const gstr& name) {
    const sclKeywordEntry* entry = sclKeywordDictionary::instance().find(name);
    return entry ? entry->handler() : nullptr;
}
