#ifndef NORV_COLLAB_DRIVEN_PROGRAM_H
#define NORV_COLLAB_DRIVEN_PROGRAM_H

// A program run by a test, with its standard input and output on pipes.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "norv_poll.h"

class DrivenProgram {
 public:
  DrivenProgram() = default;
  ~DrivenProgram();
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;

  // Starts argv (argv[0] a path); standard error is inherited. False with
  // the reason on failure.
  bool start(const std::vector<std::string>& argv, std::string* error = nullptr);
  void send(const std::string& line);
  // The next output line that holds `marker` (others are skipped and kept
  // in log()); "" when none came within timeoutMs or the program ended.
  std::string waitFor(const std::string& marker, int timeoutMs);
  // Sends a command and returns the text after "@@STATE ".
  std::string command(const std::string& line, int timeoutMs = 10000);
  // Kills the program (SIGKILL) and reaps it.
  void kill();
  // Closes its input and waits up to timeoutMs for it to end; the exit
  // status, or -1 (then it is killed).
  int finish(int timeoutMs);
  pid_t pid() const { return pid_; }
  const std::string& log() const { return log_; }

 private:
  bool readLine(std::string& line, int timeoutMs);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string log_;
};

// Value of field `name` in a "a=1|b=x" state line ("" when absent).
std::string field(const std::string& state, const std::string& name);

// The named fields of a state line, as "a=1|b=x|": what copies of a window
// must agree on.
std::string fieldsOf(const std::string& state, const std::vector<std::string>& names);

// A free TCP port on loopback at this moment.
int freePort();

// A loopback TCP port held for a server that starts later: bound but not
// listening, so a connection to it is refused as if nothing were there, and
// no other process (nor a client's own ephemeral port) takes it meanwhile.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }
  // Lets the port go; start the server right after.
  void release();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Asks a driven window for its state until `check` holds (or 30 s); the
// last state.
template <typename F>
std::string stateWhen(DrivenProgram& p, F check) {
  std::string state;
  norvtest::pollUntil([&] { return check(state = p.command("state")); }, 30000);
  return state;
}

// Writes what the connection window writes once it has joined the session
// on sessionPort, into the per-host server on perHostPort, and returns once
// that server has taken it.
void announceSession(int perHostPort, int sessionPort);

#endif
