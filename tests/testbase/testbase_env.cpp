/*
 * Builds the throwaway installation that tests run against and starts the daemons that serve it.
 * TempHome owns the directory, and its logger methods replace the runscribe entry in it. The
 * bandwidth setup depends on order: the plug-in link comes first, then the daemon, whose reported
 * port goes into the logger script. What the loggers leave behind is read back from the same
 * directory.
 */
#include "testbase_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Norv_collab_test_c.h"
#include "Norv_installation.h"
#include "TESSRAtest_hooks.h"
#include "norv_test_paths.h"

namespace testbase {

TempHome::TempHome() {
  char pattern[] = "/tmp/norv-testbase-XXXXXX";
  dir_ = mkdtemp(pattern);
  std::filesystem::create_directories(dir_ + "/CONFIG");
  std::filesystem::create_directories(dir_ + "/DSO");
  std::filesystem::create_symlink(std::string(TESTBASE_PLUGIN_DIR) + "/Fixed.so", dir_ + "/DSO/Fixed.so");
  norvSetHome(dir_.c_str());
}

// The home is unset before its directory goes. The error_code overload keeps a failed removal from
// throwing out of the destructor.
TempHome::~TempHome() {
  norvSetHome(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TempHome::linkRunscribe(const std::string& target) const {
  // Removing a missing file is no error, so this also works on the first call; an existing name
  // would make create_symlink throw.
  std::filesystem::remove(file("runscribe"));
  std::filesystem::create_symlink(target, file("runscribe"));
}

void TempHome::useCaptureLogger() const { linkRunscribe(CAPTURE_LOGGER); }

void TempHome::useRealLogger(int daemonPort) const {
  // runscribe may be a symlink to the capture stub, and opening it for writing would overwrite the
  // stub itself.
  std::filesystem::remove(file("runscribe"));
  std::ofstream script(file("runscribe"));
  // The script's second argument names both output files: 13329 gives points-13329.txt and
  // logger-13329.txt. All arguments are passed on unchanged.
  script << "#!/bin/sh\nexec '" << norvtest::program("runscribe") << "' --home '" << dir_
         << "' --daemon-port " << daemonPort << " --points '" << dir_ << "/points-'\"$2\"'.txt' \"$@\" >'" << dir_
         << "/logger-'\"$2\"'.txt'\n";
  script.close();
  chmod(file("runscribe").c_str(), 0755);
}

void mapCounterPortsToFreePorts() {
  for (int p = Norv_collab_test_c::DEFAULT_RUNSCRIBE_PORT; p <= Norv_collab_test_c::LAST_RUNSCRIBE_PORT; ++p)
    TESSRAtest_mapListenPort(p, 0);
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> capturesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(".part") == std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

std::string loggerOutput(const TempHome& home) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(home.path()))
    if (entry.path().filename().string().rfind("logger-", 0) == 0) all += norvtest::readFile(entry.path());
  return all;
}

int startBenchdaemon(norvtest::ChildProcess& child, const TempHome& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv{norvtest::program("benchdaemon"), "--home", home.path()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child.start(argv)) return 0;
  std::string line;
  const std::string marker = "Test daemon listening on port ";
  while (child.readLine(&line, 10000)) {
    auto at = line.find(marker);
    // For "Test daemon listening on port 40123" this returns 40123.
    if (at != std::string::npos) return std::atoi(line.c_str() + at + marker.size());
  }
  return 0;
}

int startBandwidthDaemon(norvtest::ChildProcess& child, const TempHome& home) {
  std::filesystem::create_symlink(norvtest::buildHome() + "/DSO/Tpmeter.so", home.file("DSO/Tpmeter.so"));
  const int port = startBenchdaemon(child, home, {"--port", "0"});
  // Without a port, runscribe stays as it was.
  if (port > 0) home.useRealLogger(port);
  return port;
}

}  // namespace testbase
