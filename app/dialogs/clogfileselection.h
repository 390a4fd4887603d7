// Choosing the event log's file: asks the user for a file to open or create, which the log
// then opens; only a file that the log opened is stored as the machine setting LogFile, so the
// next start never waits on a file that this run gave up. Start-up uses it when no log file
// opens, the Logging page on Browse. A choice that could not be stored (a full disk, a
// read-only file system) is said at once in a box with the system's reason, and in a line of
// the event log.
#pragma once

class gfileName;

// true with the choice in the record when a new log file name was chosen; false when the user
// cancelled or chose the file the log writes now (the paths' bytes compared). Nothing is
// stored yet: see keepLogFileChoice.
bool selectLogFile(gfileName& record);
// Stores the chosen file once the log has opened it; one that could not be stored is said
// in a box and in a line of the log.
void keepLogFileChoice(const gfileName& record);
