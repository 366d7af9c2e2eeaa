#ifndef NORV_CHILD_PROCESS_H
#define NORV_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace norvtest {

// A child process for tests: started from an argument vector (posix_spawn, no
// shell), optionally with its standard output on a pipe that the test reads
// line by line. Always reaped: the destructor kills (SIGKILL) and reaps a
// child that is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program path. With captureStdout the child's standard
    // output goes to a pipe (readLine); otherwise it is inherited. The
    // child's standard error is inherited. False (with error()) on failure.
    // A ChildProcess may be started again once the earlier child has ended.
    bool start(const std::vector<std::string>& argv, bool captureStdout = true);

    // Reads one line (without the line end) of the child's standard output,
    // waiting up to timeoutMs. False on time-out or end of output.
    bool readLine(std::string* line, int timeoutMs);
    // Appends to *seen what the child has written to its standard output
    // since the last read, exactly as written, waiting up to timeoutMs for
    // the first bytes. False on time-out or end of output.
    bool readSome(std::string* seen, int timeoutMs);

    // Waits up to timeoutMs for the child to end. Returns its status as
    // exit code (0..255) or 128 + signal number; -1 if still running
    // (timeoutMs < 0 waits without limit).
    int wait(int timeoutMs);
    // Sends sig (default SIGTERM), waits up to timeoutMs, then SIGKILLs.
    // Returns the status as for wait().
    int terminate(int timeoutMs = 5000, int sig = 15);
    // SIGKILL and reap. Returns the status as for wait().
    int kill();

    bool running();
    pid_t pid() const { return pid_; }
    int stdoutFd() const { return outFd_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int status_ = -1;
    std::string buffer_;
    std::string error_;
};

// Starts a program with its standard output and error on one pipe (the
// arguments reach it unchanged).
bool startWithOutput(ChildProcess& child, std::vector<std::string> argv);
// Reads the child's output into `seen` until `needle` shows in it (true),
// or the time is up or the output ended (false).
bool waitForOutput(ChildProcess& child, const std::string& needle, std::string& seen, int timeoutMs);

// Milliseconds on a monotonic clock.
long long monotonicMs();

// True when process `pid` has ended (its descriptors are closed), reaped or
// not yet; false while it runs or is stopped.
bool processEnded(pid_t pid);

// How many descriptors a process (0: this one) has open (-1 when /proc
// cannot say).
int openDescriptorCount(pid_t pid = 0);
// The resident memory of a process in KiB, VmRSS (-1 when /proc cannot say).
long residentKiB(pid_t pid);
// The CPU time (user and system) that a process has used, in milliseconds
// (-1 when /proc cannot say).
long cpuMs(pid_t pid);
// The processes whose parent is `parent` and that have not ended (a child
// that has ended but is not reaped yet does not count).
std::vector<pid_t> childrenOf(pid_t parent);

// Waits until the peer has closed every one of the connected sockets `fds`
// (bytes it sent are read and dropped) or limitMs passed; returns how many
// it has not closed.
int stillOpenAfter(const std::vector<int>& fds, int limitMs);

}  // namespace norvtest

#endif
