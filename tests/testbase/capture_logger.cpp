// capture_logger <testName> <port>: connects back to a window on <port> of
// this host and writes every byte it receives, until the window closes the
// connection, to <dir>/capture-<port>.bin, where <dir> is the directory it
// was started from (argv[0]); its arguments go to <dir>/args-<port>.txt.
// The test name "delay" makes it wait one second before connecting; "quit"
// makes it end at once without connecting; "close" makes it close the
// connection as soon as it is made (a logger that died). "tell" makes it
// first write the bytes of <dir>/tell.bin to the window (what a logger
// tells its window).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TESSRAnet_socketbase_c.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string self = argv[0];
  std::string dir = self.substr(0, self.rfind('/'));
  const std::string name = argv[1];
  if (name == "quit") return 3;
  if (name == "delay") sleep(1);
  if (FILE* f = std::fopen((dir + "/args-" + argv[2] + ".txt").c_str(), "w")) {
    std::fprintf(f, "%s\n%s\n", argv[1], argv[2]);
    std::fclose(f);
  }
  int fd = TESSRAnet_socketbase_c::connectTcp("127.0.0.1", std::atoi(argv[2]));
  if (fd < 0) return 1;
  if (name == "tell") {
    std::string told;
    if (FILE* f = std::fopen((dir + "/tell.bin").c_str(), "rb")) {
      char buf[256];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) told.append(buf, n);
      std::fclose(f);
    }
    if (write(fd, told.data(), told.size()) != static_cast<ssize_t>(told.size())) return 1;
  }
  if (name == "close") {
    close(fd);
    return 0;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const std::string out = dir + "/capture-" + argv[2] + ".bin";
  const std::string tmp = out + ".part";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), out.c_str());
  }
  return 0;
}
