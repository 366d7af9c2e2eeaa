/*
 * Runs a child program over two pipes and talks to it in lines. start() spawns it, send() writes
 * to its input, and readLine() is the single place where its output is taken, so waitFor(),
 * command() and finish() share one buffer and one log. A line skipped by one wait is gone for
 * later waits and stays only in the log. A descriptor of -1 marks a closed pipe and a pid_ of -1 a
 * child that is reaped or was not started, which lets kill() run after finish() or twice. The free
 * functions parse state lines, pick loopback ports and act as the client that announces a session.
 */
#include "driven_program.h"

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAtest_hooks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

// Steady time, so a change of the system clock neither shortens nor stretches a deadline.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DrivenProgram::~DrivenProgram() { kill(); }

bool DrivenProgram::start(const std::vector<std::string>& argv, std::string* error) {
  // A program that died must fail the test, not end it: writing to its
  // input would otherwise raise SIGPIPE here.
  signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  // With close-on-exec the child keeps only the copies made as descriptors 0 and 1. Otherwise a
  // program spawned later would inherit in_ of this one, and closing in_ here would no longer give
  // it an end of input.
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // Its own process group, so that whatever it starts ends with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held fromChild[1], reading out_ would not
  // report end of file after the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    if (error) *error = argv[0] + ": " + std::strerror(rc);
    close(toChild[1]);
    close(fromChild[0]);
    pid_ = -1;
    return false;
  }
  in_ = toChild[1];
  out_ = fromChild[0];
  return true;
}

void DrivenProgram::send(const std::string& line) {
  if (in_ < 0) return;
  std::string data = line + "\n";
  const char* at = data.data();
  size_t left = data.size();
  while (left > 0) {
    // A pipe may take only part of the data, so the rest is offered again. An error ends the send
    // silently; the caller notices by the answer that does not come.
    ssize_t n = write(in_, at, left);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

bool DrivenProgram::readLine(std::string& line, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  for (;;) {
    // Buffered lines are served before the deadline or the pipe is looked at, so they are still
    // returned with a timeout of 0 or after the program has ended.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      log_ += line + "\n";
      return true;
    }
    if (out_ < 0) return false;
    long long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupting signal goes round again, and the deadline check above decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      // A last line without a line feed is completed here, so the next pass returns it; once the
      // buffer is empty the closed pipe gives false.
      if (!buffer_.empty()) buffer_ += "\n";
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string DrivenProgram::waitFor(const std::string& marker, int timeoutMs) {
  long long deadline = nowMs() + timeoutMs;
  std::string line;
  // One deadline covers all lines, so a program that keeps printing other lines does not extend
  // the wait.
  while (readLine(line, static_cast<int>(std::max(0LL, deadline - nowMs())))) {
    size_t at = line.find(marker);
    if (at != std::string::npos) return line.substr(at);
  }
  return "";
}

std::string DrivenProgram::command(const std::string& line, int timeoutMs) {
  send(line);
  std::string state = waitFor("@@STATE ", timeoutMs);
  // 8 is the length of the marker with its blank: "@@STATE a=1" gives "a=1".
  return state.empty() ? "" : state.substr(8);
}

void DrivenProgram::kill() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = out_ = -1;
  // start() made the child the leader of its own group, so the negative pid reaches its
  // descendants too. The wait then reaps the child itself.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

int DrivenProgram::finish(int timeoutMs) {
  if (in_ >= 0) close(in_);
  in_ = -1;
  long long deadline = nowMs() + timeoutMs;
  while (pid_ > 0) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (out_ >= 0) close(out_);
      out_ = -1;
      // Death by a signal is told apart as in a shell: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (nowMs() > deadline) break;
    std::string ignored;
    // Reading while waiting empties the pipe, so a child blocked on a full one can go on to its
    // exit. It is also the pause between two checks while the pipe is open.
    readLine(ignored, 20);
  }
  kill();
  return -1;
}

std::string field(const std::string& state, const std::string& name) {
  std::string key = name + "=";
  size_t at = 0;
  while ((at = state.find(key, at)) != std::string::npos) {
    // The key counts only at the start of a field: for "x" in "ax=1|x=2" the match at 1 follows an
    // 'a' and is passed over, and the one at 5 gives "2".
    if (at == 0 || state[at - 1] == '|') {
      size_t end = state.find('|', at);
      return state.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    at += key.size();
  }
  return "";
}

std::string fieldsOf(const std::string& state, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + "=" + field(state, name) + "|";
  return out;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// port_ stays 0 when any step fails, which is what a caller can test for.
HeldPort::HeldPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

void HeldPort::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void announceSession(int perHostPort, int sessionPort) {
  using S = Norv_sharedInterface_c;
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, perHostPort);
  {
    Norv_internalClient_c relay(0);
    relay.init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, "relay", 0);
    const std::string port = std::to_string(sessionPort);
    // The lengths count the terminating zero: 9 characters and 1 here. CONNECTED goes last, after
    // the address and port it stands for.
    relay.put(relay.getPath(), S::COLLAB_SERVER, "127.0.0.1", 10);
    relay.put(relay.getPath(), S::COLLAB_PORT, port.c_str(), static_cast<int>(port.size()) + 1);
    relay.put(relay.getPath(), S::CONNECTED, "OK", 3);
    // Answered only once the server has taken the puts before it.
    relay.blockingFetch(relay.getPath(), S::CONNECTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, 0);
}
