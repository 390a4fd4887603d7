// Starting other programs: detached from this one, from an argument vector, never through
// a shell; and the splitting of a command line into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments: blanks and tabs separate them, double quotes group
// text with blanks into one argument (and may stand inside a word: a"b c" is `ab c`), and
// \" gives a literal quote. Any other backslash is kept as it is, so paths written with
// backslashes pass through unchanged. "" alone is an empty argument.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The program that a name runs: a name with a slash as it is, else the first executable
// regular file of that name in $PATH. Empty when there is none.
std::string findProgram(const std::string& name);

// Starts arguments[0] with the given arguments, in a session of its own, with no
// descriptors of ours, standard input and output on /dev/null, our environment and working
// directory. Nothing is left to reap. Answers whether the program was executed.
bool startDetachedProcess(const std::vector<std::string>& arguments);

}  // namespace platform
