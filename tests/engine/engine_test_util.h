#ifndef ENGINE_TEST_UTIL_H
#define ENGINE_TEST_UTIL_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace enginetest {

// An argument vector of writable words, as a caller of the engine builds it.
class Argv {
public:
    explicit Argv(const std::vector<std::string>& words);
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::vector<char>> words_;
    std::vector<char*> pointers_;
};

// Puts every engine setting, parse position and statistic back to its
// process-start value.
void resetEngine();

using Frame = std::array<uint8_t, 256>;

// A frame as it travels: 64 big-endian words.
Frame frameOf(const std::vector<uint32_t>& words);
uint32_t wordAt(const Frame& frame, int index);

// Reads exactly n bytes (false on close or error).
bool readExactly(int fd, void* buffer, size_t n);
bool writeAll(int fd, const void* buffer, size_t n);

// A loopback peer in a forked child: it accepts `connections` connections
// one after the other and runs the script on each. The child's exit status
// is the first non-zero script result (0 when every script returned 0).
class ScriptedPeer {
public:
    using Script = std::function<int(int fd)>;
    explicit ScriptedPeer(Script script, int connections = 1);
    ~ScriptedPeer();
    int port() const { return port_; }
    // Waits for the child and returns its exit status (-1 if it did not exit).
    int wait();

private:
    int port_ = 0;
    pid_t child_ = -1;
};

// Answers the connection check with `code` (3 is the right answer).
int answerCheck(int fd, uint32_t code = 3);

// A listener on a free loopback port, whose number goes to `port`.
int listenLoopback(int& port);

// A port on loopback where nothing listens.
int closedPort();


// The tpserver stand-in of this build on a free loopback port; ended when
// the object goes.
class Tpserver {
public:
    Tpserver();
    ~Tpserver();
    Tpserver(const Tpserver&) = delete;
    Tpserver& operator=(const Tpserver&) = delete;
    std::string port() const { return std::to_string(port_); }
    int portNumber() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && port_ > 0; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace enginetest

#endif
