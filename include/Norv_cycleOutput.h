#ifndef NORV_CYCLEOUTPUT_H
#define NORV_CYCLEOUTPUT_H

#include <string>

// What the measuring process of a test writes while a cycle of the test
// runs, kept so that the line a failing test ended with can reach the
// loggers of the test: the engine prints why it gives up ("Sorry,
// UDP_STREAM tests must be timed.", a refused connection) and ends the
// process, and that line would otherwise stay in the test daemon's log.
namespace norvcycle {

// Routes this process's standard output and standard error, and the
// engine's report stream when it is standard output, through a recorder
// that writes everything on to the same descriptors as before. For the
// measuring process only: it replaces the process's stdout and stderr.
void recordOutput();

// A new cycle begins: what the earlier ones wrote is forgotten.
void beginCycle();

// Why the current cycle failed, as it said so: the last two lines it wrote
// (each write ends a line, so that a message without a line feed of its own
// stays apart from the next), not counting its first line when others
// follow (a cycle begins by announcing itself), joined by a blank. Each
// line is at most MAX_LINE bytes. "" when it wrote nothing.
std::string failureReason();

constexpr size_t MAX_LINE = 240;

}  // namespace norvcycle

#endif
