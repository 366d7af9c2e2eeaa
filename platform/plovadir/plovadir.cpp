// Stand-in for the flow visualiser that the performance monitor starts as
// "plovadir <configFile>". It draws nothing: it reads the configuration
// file, checks it, prints every setting as "KEY=value" on standard output
// in a fixed order and ends. Exit status 0 for a valid file, 1 for a file
// that cannot be read or is not valid (one line on standard error), 2 for
// a wrong command line.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Norv_programOptions.h"

namespace {

// Every key a configuration file holds, each exactly once, in print order.
const char* const kKeys[] = {"PERF_DAEMON_IP", "LOG_FILE",     "LOG_QUEUE_SIZE", "LOG_QUEUE_POS",
                             "LOG_MAX_GRAPHS", "LOG_CONFIG_X", "LOG_CONFIG_Y",   "LOG_CONFIG_Z",
                             "LOG_CONFIG_C",   "LOG_CONFIG_W", "LOG_CONFIG_T"};
// A configuration file is a few hundred bytes; anything far larger is not one.
constexpr std::streamsize kMaxFileSize = 64 * 1024;

const char kUsage[] =
    "usage: plovadir <configFile>\n"
    "Reads the visualiser configuration file, checks it and prints its settings.\n";

bool isKnownKey(const std::string& key) {
  for (const char* k : kKeys)
    if (key == k) return true;
  return false;
}

bool isCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasControlCharacters(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// An axis descriptor: column name, label and two counts.
bool isDescriptor(const std::string& value) {
  std::istringstream in(value);
  std::string name, label, a, b, extra;
  return static_cast<bool>(in >> name >> label >> a >> b) && !(in >> extra) && isCount(a) && isCount(b);
}

// Why `value` is not valid for `key`; empty when it is.
std::string checkValue(const std::string& key, const std::string& value) {
  if (hasControlCharacters(value)) return "control characters in the value";
  if (key == "LOG_QUEUE_SIZE" || key == "LOG_QUEUE_POS" || key == "LOG_MAX_GRAPHS")
    return isCount(value) ? "" : "not a count: \"" + value + "\"";
  if (key.compare(0, 11, "LOG_CONFIG_") == 0)
    return isDescriptor(value) ? "" : "not an axis descriptor: \"" + value + "\"";
  return "";
}

bool fail(const std::string& file, int line, const std::string& why) {
  if (line > 0)
    std::fprintf(stderr, "plovadir: %s:%d: %s\n", file.c_str(), line, why.c_str());
  else
    std::fprintf(stderr, "plovadir: %s: %s\n", file.c_str(), why.c_str());
  return false;
}

bool readConfig(const std::string& file, std::map<std::string, std::string>& settings) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file, 0, "cannot open: " + std::string(std::strerror(errno)));
  std::string all(static_cast<size_t>(kMaxFileSize) + 1, '\0');
  in.read(&all[0], kMaxFileSize + 1);
  if (in.gcount() > kMaxFileSize) return fail(file, 0, "too large for a configuration file");
  all.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(all);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return fail(file, n, "no value after \"" + line + "\"");
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (!isKnownKey(key)) return fail(file, n, "unknown key \"" + key + "\"");
    if (settings.count(key)) return fail(file, n, "\"" + key + "\" given twice");
    const std::string why = checkValue(key, value);
    if (!why.empty()) return fail(file, n, key + ": " + why);
    settings[key] = value;
  }
  for (const char* k : kKeys)
    if (!settings.count(k)) return fail(file, 0, std::string("missing key ") + k);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = norvAnswerOptions(argc, argv, "plovadir", kUsage);
  if (answered != NORV_GO_ON) return answered;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::map<std::string, std::string> settings;
  if (!readConfig(argv[1], settings)) return 1;
  for (const char* k : kKeys) std::printf("%s=%s\n", k, settings[k].c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
