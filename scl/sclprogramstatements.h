// The statements through which a program runs others and the outside world: CALL (another
// program in this thread, as a child task), RUN (another program as a control of its own,
// after an optional delay), DELAY (a wait that ends when the station stops) and LAUNCH (an
// outside program from its command line, split into arguments and never given to a shell).
// DRVCALL and DRVRUN call and run a program of a device named by its port and its name;
// SETPARAM sets a station parameter's text; STARTNET and STOPNET start and stop the
// station's network server; SABUSREPLY and SABUSERROR answer the uplink request a program
// serves, RTSSEND and RTSERROR the computer that asked for the run.
#pragma once

class sclTask;

int sclCallStatement(sclTask& task);
int sclDeviceCallStatement(sclTask& task);
int sclRunStatement(sclTask& task);
int sclDeviceRunStatement(sclTask& task);
int sclSetParameterStatement(sclTask& task);
int sclStartNetStatement(sclTask& task);
int sclStopNetStatement(sclTask& task);
// CALLRMT and RUNRMT: a control run on another computer, waited for or not.
int sclCallRemoteStatement(sclTask& task);
int sclRunRemoteStatement(sclTask& task);
int sclDelayStatement(sclTask& task);
int sclLaunchStatement(sclTask& task);
// SABUSREPLY and SABUSERROR: the one answer of a program to the uplink request it serves.
int sclSabusReplyStatement(sclTask& task);
int sclSabusErrorStatement(sclTask& task);
// RTSSEND and RTSERROR: a message or an error for the computer that asked for the run.
int sclRtsSendStatement(sclTask& task);
int sclRtsErrorStatement(sclTask& task);

// How deep CALLs may nest: each level runs on the calling thread's stack.
inline constexpr int sclMaxCallDepth = 50;
