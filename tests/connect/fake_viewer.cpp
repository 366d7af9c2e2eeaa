// A viewer program for the tests: writes the arguments it was given (each
// ending in a NUL byte) to runs/<program>.<pid> beside itself, then ends.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const size_t slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  const std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
  const std::string file = dir + "/runs/" + name + "." + std::to_string(getpid());
  const std::string partial = file + ".partial";
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, out);
  if (std::fclose(out) != 0) return 1;
  // Whole or nothing: the test never reads a half-written record.
  return std::rename(partial.c_str(), file.c_str()) == 0 ? 0 : 1;
}
