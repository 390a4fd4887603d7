// Choosing the event log's file: asks the user for a file to open or create and, when it is
// not the file the log writes now (the paths' bytes compared), stores it as the
// machine setting LogFile. Start-up uses it when no log file opens, the Logging page on
// Browse.
#pragma once

class gfileName;

// true with the choice in the record when a new log file name was stored; false when the
// user cancelled or chose the current file.
bool selectLogFile(gfileName& record);
