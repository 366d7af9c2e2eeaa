#ifndef NORV_PROGRAMOPTIONS_H
#define NORV_PROGRAMOPTIONS_H

#include <initializer_list>

// What every program of the installation answers on its command line
// before it does anything else: before it opens a display or waits for a
// server, so that an answer comes at once on any host.

// norvAnswerOptions returns this when the program is to go on.
constexpr int NORV_GO_ON = -1;

// "--help" (or "-h") anywhere: `usage` on standard output, and the program
// ends with status 0. Otherwise the first word that begins with "-" and is
// not one of `options`: "<program>: unknown option '<word>'" and the usage
// on standard error, status 2. So a window path that begins with "-" never
// opens a window. Any other word is the program's to read. Returns the exit
// status, or NORV_GO_ON.
int norvAnswerOptions(int argc, char** argv, const char* program, const char* usage,
                      std::initializer_list<const char*> options = {});

// Whether a port text may be 0: only where the program says that 0 means
// "a free port".
enum class NorvPortZero { REFUSED, FREE_PORT };

// A port as every program and window reads it: the whole text a decimal
// number from 1 to 65535, with nothing before or after it (no sign, no
// blank); 0 too where `zero` is FREE_PORT. False for anything else, and
// `port` is left as it was.
bool norvReadPort(const char* text, int& port, NorvPortZero zero = NorvPortZero::REFUSED);

// norvReadPort for a value of the command line. A refusal names the value:
// "<program>: <what> '<text>' is not a port: a whole number from 1 to 65535"
// (followed by ", or 0 for a free port" where 0 is one) on standard error;
// the program then ends with status 2.
bool norvReadPortArgument(const char* program, const char* what, const char* text, int& port,
                          NorvPortZero zero = NorvPortZero::REFUSED);

#endif
