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

#endif
