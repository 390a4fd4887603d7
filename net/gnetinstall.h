// Networking's place in the program: its step of a station's start-up (the server starts
// listening), and its steps of the application's start-up, a station's close and the exit
// (discovery, the server's stop and the end of its connections). The application calls
// both once, at start-up.
#pragma once

struct gshellHooks;

// Fills the station start-up's server step. Calling it again changes nothing.
void gnetInstallKinds();
// Fills networking's steps of the application.
void gnetFillShellHooks(gshellHooks& hooks);
