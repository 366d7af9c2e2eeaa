#include "Norv_cycleOutput.h"

#include <unistd.h>

#include <cstdio>
#include <deque>

#include "Norv_utilities_c.h"
#include "tpsh.h"

namespace norvcycle {

namespace {

// The first line of the cycle and the latest lines after it.
constexpr size_t kKeptLines = 2;
struct Cycle {
  bool begun = false;
  std::string first;
  std::deque<std::string> latest;
};

Cycle& cycle() {
  static Cycle* recorded = new Cycle();
  return *recorded;
}

void keepLine(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return;
  if (line.size() > MAX_LINE) line.resize(MAX_LINE);
  Cycle& c = cycle();
  if (!c.begun) {
    c.begun = true;
    c.first = line;
    return;
  }
  c.latest.push_back(line);
  if (c.latest.size() > kKeptLines) c.latest.pop_front();
}

// One write of the process: every line feed ends a line, and so does the
// end of the write.
void keepWrite(const char* data, size_t size) {
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      keepLine(line);
      line.clear();
    } else {
      line += data[i];
    }
  }
  keepLine(line);
}

ssize_t teeWrite(void* cookie, const char* data, size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  keepWrite(data, size);
  // What cannot be written on is still recorded: the reason must not be
  // lost because the daemon's log is gone.
  norvWriteAll(fd, data, size);
  return static_cast<ssize_t>(size);
}

// An unbuffered stream on fd whose every write is recorded, so that one
// printf is one write.
FILE* recordingStream(int fd) {
  cookie_io_functions_t io{};
  io.write = teeWrite;
  FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
  if (stream) setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace

void recordOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = recordingStream(STDOUT_FILENO);
  FILE* err = recordingStream(STDERR_FILENO);
  if (!out || !err) return;
  if (where == stdout) where = out;
  stdout = out;
  stderr = err;
}

void beginCycle() { cycle() = Cycle(); }

std::string failureReason() {
  const Cycle& c = cycle();
  if (c.latest.empty()) return c.first;
  std::string reason;
  for (const std::string& line : c.latest) reason += (reason.empty() ? "" : " ") + line;
  return reason;
}

}  // namespace norvcycle
