// The statements that change the order of execution: END, IF/ELSE/ELSEIF/ENDIF,
// WHILE/ENDDO, REPEAT/UNTIL, FOR/NEXT, GOTO, GOSUB, ON and RETURN. They work on text
// positions: loops remember where their body starts, jumps move the task's cursor, and
// branches that must not run are skipped word by word.
#pragma once

class sclTask;

int sclEndStatement(sclTask& task);
int sclIfStatement(sclTask& task);
int sclElseStatement(sclTask& task);
int sclElseIfStatement(sclTask& task);
int sclEndIfStatement(sclTask& task);
int sclWhileStatement(sclTask& task);
int sclEndDoStatement(sclTask& task);
int sclRepeatStatement(sclTask& task);
int sclUntilStatement(sclTask& task);
int sclForStatement(sclTask& task);
int sclNextStatement(sclTask& task);
int sclGotoStatement(sclTask& task);
int sclGosubStatement(sclTask& task);
int sclOnStatement(sclTask& task);
int sclReturnStatement(sclTask& task);
