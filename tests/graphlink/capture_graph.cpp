// Stands in for mibgraph: `<dir>/mibgraph <port>` connects back to the
// window on <port> of this host, writes its pid to <dir>/pid-<port>.txt and
// every byte it receives, once the window closes the connection, to
// <dir>/capture-<port>.bin (<dir> is where it was started from).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TESSRAnet_socketbase_c.h"
#include "norv_files.h"

namespace {

// The test reads these files while this program runs: each appears whole.
void writeFile(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  if (norvtest::writeFile(part, bytes)) std::rename(part.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string self = argv[0];
  const std::string dir = self.substr(0, self.rfind('/'));
  const std::string port = argv[1];
  writeFile(dir + "/pid-" + port + ".txt", std::to_string(getpid()));
  int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", std::atoi(port.c_str()));
  if (fd < 0) return 1;
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  writeFile(dir + "/capture-" + port + ".bin", bytes);
  return 0;
}
