// Choosing the event log's file: asks the user for a file to open or create and, when it is
// not the file the log writes now (the paths' bytes compared), stores it as the
// machine setting LogFile. Start-up uses it when no log file opens, the Logging page on
// Browse. A choice that could not be stored (a full disk, a read-only file system) is said at
// once in a box with the system's reason, and in a line of the event log.
#pragma once

#include <string>

class gfileName;

// true with the choice in the record when a new log file name was chosen (stored, or said
// not to be); false when the user cancelled or chose the current file. Without unkept the
// log line of a choice not stored is written at once (to the log open now); with it, it is
// left to the caller, who writes it with logUnkeptLogFileChoice once the chosen log is open:
// unkept gets the reason, empty when the choice was stored.
bool selectLogFile(gfileName& record, std::string* unkept = nullptr);
// The event log's line of a choice that was not stored, for the reason selectLogFile gave;
// nothing for an empty reason.
void logUnkeptLogFileChoice(const gfileName& record, const std::string& reason);
