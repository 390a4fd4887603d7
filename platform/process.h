// Starting other programs: detached from this one, from an argument vector, never through
// a shell, and if asked watched until they end; and the splitting of a command line into
// its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Called on the program's first line, before any thread: a write to a pipe or a socket whose
// reader has gone fails with EPIPE, which its writer is told and says as any write error,
// rather than ending the whole process with SIGPIPE. The programs started from here get the
// default back before they run.
void ignoreBrokenPipes();

// Splits a command line into arguments: blanks and tabs separate them, double quotes group
// text with blanks into one argument (and may stand inside a word: a"b c" is `ab c`), and
// \" gives a literal quote. Any other backslash is kept as it is, so paths written with
// backslashes pass through unchanged. "" alone is an empty argument.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// One argument written so that splitCommandLine gives it back as it is, whatever bytes it
// holds: in double quotes, each quote in it as \", and its trailing backslashes after the
// closing quote (before it, the last of them would make that quote a literal one).
std::string quoteArgument(std::string_view argument);

// The program that a name runs: a name with a slash as it is, else the first executable
// regular file of that name in $PATH. Empty when there is none.
std::string findProgram(const std::string& name);

// The running program's own file, as the system names it (links resolved) byte for byte;
// empty when the system does not say.
std::string programFile();
// The folder of the running program's own file, as the system names it (links resolved)
// byte for byte, without a trailing '/'; empty when the system does not say.
std::string programFolder();

// Starts arguments[0] with the given arguments, in a session of its own, with no
// descriptors of ours, standard input and output on /dev/null, our environment and working
// directory. Nothing is left to reap. Answers whether the program was executed.
bool startDetachedProcess(const std::vector<std::string>& arguments);

// Starts the program as startDetachedProcess does, and learns how it ends: answers a
// descriptor of ours (close-on-exec, non-blocking) that becomes readable once the program
// has ended, for readProcessEnd; -1 when the program was not executed. A watcher of its own
// session waits for the program; it holds no descriptor of ours but that report, and the
// program runs on when we end (closing the descriptor only gives up the report).
// When the program was not executed and startError is given, it gets the error number that
// says why: ENOENT for a name that names no file (or none in $PATH), EACCES for a file that
// is no executable regular file, else the exec's or the system's own.
int startWatchedProcess(const std::vector<std::string>& arguments, int* startError = nullptr);

// How a watched program ended, once its descriptor is readable: its exit status (0 to 255),
// or -1 when a signal ended it or its watcher is gone. Closes the descriptor.
int readProcessEnd(int endDescriptor);

}  // namespace platform
