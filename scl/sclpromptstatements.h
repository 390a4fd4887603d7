// The statements through which a program talks to its operator (PRINT, INFO and ERRMSG
// show text, PROMPT prepares it, ASK and CONFIRM put a question, INPUT asks for a line).
// Each hands its text to the task, whose kind decides where it goes: this computer's
// screen, or the computer that asked for the control.
#pragma once

class sclTask;

int sclPrintStatement(sclTask& task);
int sclInfoStatement(sclTask& task);
int sclErrorMessageStatement(sclTask& task);
int sclPromptStatement(sclTask& task);
int sclAskStatement(sclTask& task);
int sclConfirmStatement(sclTask& task);
int sclInputStatement(sclTask& task);
