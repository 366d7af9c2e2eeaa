// Starts a keyhub as a test does, writes its process id to a file, and then
// hangs, or crashes once the file <pid file>.crash appears, as its first
// argument says: the test of the guard looks for the keyhub afterwards.
//   server_starter hang|crash <pid file>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norv_keyhub_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  norvtest::KeyhubProcess hub;
  if (!hub.start()) {
    std::fprintf(stderr, "server_starter: %s\n", hub.error().c_str());
    return 3;
  }
  // Written whole under another name first, so that a reader never sees half.
  const std::string pidFile = argv[2], partial = pidFile + ".part";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return 4;
  std::fprintf(out, "%d\n", static_cast<int>(hub.child().pid()));
  std::fclose(out);
  if (std::rename(partial.c_str(), pidFile.c_str()) != 0) return 4;
  if (std::strcmp(argv[1], "hang") == 0)
    for (;;) pause();
  if (std::strcmp(argv[1], "crash") != 0) return 2;
  const std::string trigger = pidFile + ".crash";
  while (access(trigger.c_str(), F_OK) != 0) usleep(20000);
  std::abort();
}
