// The settings store at start-up. A store that cannot be read (damaged, or not opened at
// all) is neither read nor written for the run (the program runs on its default settings
// and keeps none of its changes, the station server asks every computer to authenticate,
// and stored passwords cannot be checked); the user is told so once in a message box,
// before the event log is asked for (which the store would have named), and once in the
// event log.
#pragma once

#include <cstdint>
#include <string>

class gnamedText;
class gregistryWriteCheck;

// When the process's settings store cannot be read: shows the message box that names it,
// says what this run cannot do and how to get back, and returns true; otherwise shows
// nothing and returns false.
bool gwarnUnreadableSettingsStore();
// Writes the event log's line that names the unreadable store (the log is open).
void glogUnreadableSettingsStore();

// Why settings the user made were not kept, in the system's words: a write failed since the
// check was made. Empty when all were kept, and when the store cannot be read at all (the
// start said so, and that nothing is kept).
std::string gunkeptSettingsReason(const gregistryWriteCheck& check);
// Says that settings were not kept: a box with the text of boxId, a line of the event log
// with lineId, each naming what (^1) with the reason (^2).
void gshowUnkeptSettings(uint32_t boxId, const gnamedText& what, const std::string& reason);
void glogUnkeptSettings(uint32_t lineId, const gnamedText& what, const std::string& reason);
// Both, when a write since the check failed; true when it did. A failure the store's thread
// has not met yet is said when it does (gsayUnkeptSettingsLater).
bool gsayUnkeptSettings(const gregistryWriteCheck& check, uint32_t boxId, uint32_t lineId, const gnamedText& what);
// Says them once the store has written what was handed to it so far, should a write since
// the check have failed: the log line, and a box posted to the window (which nobody waits for).
void gsayUnkeptSettingsLater(const gregistryWriteCheck& check, uint32_t boxId, uint32_t lineId, const gnamedText& what);
// The end's wait for the settings handed to the store: a bound at most
// (platform::RegistryStore::endBound). What the store did not keep this run is said on
// standard error and, while it is open, in the log, value by value. False when writes were
// still waiting on the file: the store's thread is left in it.
bool gendSettingsWrites();
