// Stands in for the graph program: mibgraph <port> connects back to the
// window on <port>, reads the hand-over and then the commands, and records
// everything in <dir>/graphs/<pid>.txt, where <dir> is the directory it was
// started from (argv[0]), one "name=value" line each:
//   port=<port>, title=, path=, host=, community=, var=, then "kill" when
//   the kill command arrives (it then ends) or "closed" when the window
//   closes the connection.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TESSRAnet_socketbase_c.h"
#include "norv_wire.h"

namespace {

bool readAll(int fd, char* at, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, at, n);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool readInt(int fd, int& value) {
  char b[4];
  if (!readAll(fd, b, 4)) return false;
  value = norvtest::readI32(b);
  return true;
}

// A text of `size` bytes with its NUL; "" for size 0.
bool readText(int fd, int size, std::string& text) {
  text.clear();
  if (size <= 0) return true;
  if (size > 1 << 16) return false;
  text.resize(static_cast<size_t>(size));
  if (!readAll(fd, &text[0], text.size())) return false;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string self = argv[0];
  const std::string record = self.substr(0, self.rfind('/')) + "/graphs/" + std::to_string(getpid()) + ".txt";
  FILE* out = std::fopen(record.c_str(), "w");
  if (!out) return 3;
  auto line = [out](const std::string& text) {
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
  };
  line(std::string("port=") + argv[1]);
  int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", std::atoi(argv[1]));
  if (fd < 0) return 1;
  int header[6];
  for (int& h : header)
    if (!readInt(fd, h)) return 1;
  std::string title, path, host, community, var;
  if (!readText(fd, header[2], title) || !readText(fd, header[3], path) || !readText(fd, header[4], host) ||
      !readText(fd, header[5], community) || !readText(fd, header[1], var))
    return 1;
  line("title=" + title);
  line("path=" + path);
  line("host=" + host);
  line("community=" + community);
  line("var=" + var);
  int command = 0;
  while (readInt(fd, command)) {
    if (command == 5) {
      line("kill");
      return 0;
    }
    line("command=" + std::to_string(command));
  }
  line("closed");
  return 0;
}
