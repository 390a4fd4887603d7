// The settings store at start-up. A store that cannot be read (damaged, or not opened at
// all) is neither read nor written for the run (the program runs on its default settings
// and keeps none of its changes, the station server asks every computer to authenticate,
// and stored passwords cannot be checked); the user is told so once in a message box,
// before the event log is asked for (which the store would have named), and once in the
// event log.
#pragma once

// When the process's settings store cannot be read: shows the message box that names it,
// says what this run cannot do and how to get back, and returns true; otherwise shows
// nothing and returns false.
bool gwarnUnreadableSettingsStore();
// Writes the event log's line that names the unreadable store (the log is open).
void glogUnreadableSettingsStore();
