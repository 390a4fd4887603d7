// The statements through which a program runs others and the outside world: CALL (another
// program in this thread, as a child task), RUN (another program as a control of its own,
// after an optional delay), DELAY (a wait that ends when the station stops) and LAUNCH (an
// outside program from its command line, split into arguments and never given to a shell)
// and the answers of a program that serves an uplink request.
#pragma once

class sclTask;

int sclCallStatement(sclTask& task);
int sclRunStatement(sclTask& task);
int sclDelayStatement(sclTask& task);
int sclLaunchStatement(sclTask& task);
// SABUSREPLY and SABUSERROR: the one answer of a program to the uplink request it serves.
int sclSabusReplyStatement(sclTask& task);
int sclSabusErrorStatement(sclTask& task);

// How deep CALLs may nest: each level runs on the calling thread's stack.
inline constexpr int sclMaxCallDepth = 50;
