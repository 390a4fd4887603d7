// The settings store at start-up. A store that is damaged is neither read nor written for
// the run (the program runs on its default settings and keeps none of its changes, and
// the station server asks every computer to authenticate); the user is told so once in a
// message box, before the event log is asked for (which the store would have named), and
// once in the event log.
#pragma once

// When the process's settings store is damaged: shows the message box that names it and
// returns true; otherwise shows nothing and returns false.
bool gwarnDamagedSettingsStore();
// Writes the event log's line that names the damaged store (the log is open).
void glogDamagedSettingsStore();
