/*
 * Runs the window program as a child process and builds the bytes its logger is expected to
 * receive. A test starts the driver, sends it commands and ends it with quitAndCapture, then
 * compares the capture with streams put together here. Capture and argument files in the home
 * directory show what the loggers did, while triggered starts are counted in the program's own
 * log.
 */
#include "testwin_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Norv_internalControl_c.h"
#include "Norv_sharedInterface_c.h"
#include "Norv_tpmeter_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_wire.h"

namespace testwin {

namespace {

// The finished files of `home` whose names begin with `prefix`.
std::vector<std::string> filesStartingWith(const testbase::TempHome& home, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(".part") == std::string::npos) found.push_back(entry.path());
  }
  return found;
}

}  // namespace

std::vector<std::string> driverArgs(int hostPort, const testbase::TempHome& home, const std::string& role,
                                    const std::string& path) {
  std::vector<std::string> args = {TESTWIN_DRIVER, "--hostport", std::to_string(hostPort), "--home", home.path(),
                                   "--role", role};
  if (!path.empty()) args.insert(args.end(), {"--path", path});
  return args;
}

std::string startDriver(DrivenProgram& program, const std::vector<std::string>& args) {
  if (!program.start(args)) return "";
  std::string ready = program.waitFor("@@READY ", 30000);
  // Drops the 8 characters of "@@READY " and keeps the state fields. An empty result means the
  // program did not start or was not ready in time.
  return ready.empty() ? "" : ready.substr(8);
}

std::string quitAndCapture(DrivenProgram& program, const testbase::TempHome& home) {
  // With no logger started, no capture can appear, and the poll below would use up its full 30
  // seconds.
  const int loggers = loggersStarted(home);
  program.send("quit");
  program.finish(30000);
  if (loggers == 0) return "";
  // The capture counts only once it has lost its ".part" name, which can happen after the window
  // has exited.
  norvtest::pollUntil([&] { return !filesStartingWith(home, "capture-").empty(); }, 30000);
  auto files = filesStartingWith(home, "capture-");
  return files.empty() ? "" : norvtest::readFile(files.front());
}

int loggersStarted(const testbase::TempHome& home) {
  return static_cast<int>(filesStartingWith(home, "args-").size());
}

std::string int32(int value) { return norvtest::Wire().i32(value).bytes; }

std::string streamHead(int mode, int size, int graph, const std::string& title, const std::string& path,
                       const std::string& host, const std::string& log) {
  norvtest::Wire w;
  // Eight integers come before the texts. Lengths include the closing NUL, so "mars" counts as 5.
  // The host's length is second, yet its text goes last.
  w.i32(mode).i32(static_cast<int>(host.size()) + 1).i32(size).i32(graph);
  w.i32(static_cast<int>(title.size()) + 1).i32(static_cast<int>(path.size()) + 1);
  // An empty log has length 0 and sends no text, not even a NUL.
  w.i32(log.empty() ? 0 : static_cast<int>(log.size()) + 1);
  w.i32(Norv_collab_test_c::NOT_A_SCRIPT);
  w.nulText(title).nulText(path);
  if (!log.empty()) w.nulText(log);
  w.nulText(host);
  return w.bytes;
}

std::string blockOf(const std::vector<std::string>& list) {
  norvtest::Wire w;
  w.i32(static_cast<int>(list.size()));
  // Lengths here leave out any NUL: {"-l", "10"} becomes 2, 2, "-l", 2, "10".
  for (const auto& word : list) w.i32(static_cast<int>(word.size())).raw(word);
  return w.bytes;
}

int paramSize(const std::vector<std::string>& list) { return Norv_tpmeter_c::parameterSize(list); }

std::vector<std::string> words(const std::string& seconds, const std::string& receiver, const std::string& stream,
                               const std::string& packet, const std::string& socket) {
  return {"tpmeter", "-l", seconds, "-H", receiver, "-i", "10,2", "-I", "99,10",
          "-t", stream, "--", "-m", packet, "-s", socket, "-S", socket};
}

int timesTriggered(DrivenProgram& p) {
  static const std::string kTriggered = "A test has been triggered on the remote machine";
  // The answer to this command comes after those to earlier ones, so the log is up to date when
  // counted.
  p.command("state");
  const std::string& log = p.log();
  int n = 0;
  // Counts over the whole log, so the number never drops between calls.
  for (size_t at = log.find(kTriggered); at != std::string::npos; at = log.find(kTriggered, at + 1)) ++n;
  return n;
}

bool triggered(DrivenProgram& p, int times) {
  // More than `times` also passes; a test that needs the exact number checks timesTriggered
  // afterwards.
  return norvtest::pollUntil([&] { return timesTriggered(p) >= times; }, 20000);
}

}  // namespace testwin
