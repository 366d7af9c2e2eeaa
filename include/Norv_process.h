#ifndef NORV_PROCESS_H
#define NORV_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

// The local host name, whole (no fixed short buffer cuts it).
std::string norvHostName();

// Starts a program in the background from an argument vector; no shell is
// involved, so arguments reach the program exactly as given. argv[0] is the
// program's path. Returns the child's pid, or -1 with a reason in *error
// (empty vector, or the program could not be executed). Children started
// here are reaped by norvReapChildren(), which runs from an event-loop timer
// while any of them lives and on every later start. With ownProcessGroup
// the program leads a process group of its own, so that it can be ended
// together with everything it starts (kill(-pid, ...)).
pid_t norvStartProgram(const std::vector<std::string>& argv, std::string* error, bool ownProcessGroup = false);

// Collects every child of norvStartProgram() that has ended. Returns how
// many are still running.
int norvReapChildren();

#endif
