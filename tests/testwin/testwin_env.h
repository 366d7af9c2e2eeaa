#ifndef TESTWIN_ENV_H
#define TESTWIN_ENV_H

// Shared pieces of the bandwidth-test window tests: the driven window
// program, the bytes a window streams to its logger, the session a
// connection window would announce.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "collab_env.h"
#include "testbase_env.h"

namespace testwin {

// Arguments of the driven window program.
std::vector<std::string> driverArgs(int hostPort, const testbase::TempHome& home, const std::string& role = "owner",
                                    const std::string& path = "");

// Starts the driven window and waits for its READY line; the line's state.
std::string startDriver(DrivenProgram& program, const std::vector<std::string>& args);

// Ends the driven window (its logger connection closes with it) and
// returns everything its capturing logger received ("" when none ran).
std::string quitAndCapture(DrivenProgram& program, const testbase::TempHome& home);
// Number of capturing loggers started in `home`.
int loggersStarted(const testbase::TempHome& home);

// The window-to-logger stream: a header with its texts, and the words of
// a parameter block.
std::string streamHead(int mode, int paramSize, int graph, const std::string& title, const std::string& path,
                       const std::string& host, const std::string& log = "");
std::string blockOf(const std::vector<std::string>& words);
std::string int32(int value);
int paramSize(const std::vector<std::string>& words);

// The words a window builds (tpmeter argument vector).
std::vector<std::string> words(const std::string& seconds, const std::string& receiver, const std::string& stream,
                               const std::string& packet, const std::string& socket);

// How often window program `p` has said that a start reached it from
// another copy, once it has answered everything sent to it so far.
int timesTriggered(DrivenProgram& p);
// Waits (up to 20 s) until `p` has said so at least `times` times.
bool triggered(DrivenProgram& p, int times);

}  // namespace testwin

#endif
