#include "Norv_testDaemon_c.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Norv_collab_test_c.h"
#include "Norv_peers.h"
#include "Norv_utilities_c.h"
#include "TESSRAinit.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"

namespace {

constexpr int kMaxClients = 64;

using Client = TESSRAnet_tcpReflectorClient_c;

int firstInt(const char* message) {
  int value = 0;
  TESSRAnet_datapack_c packer;
  packer.initUnpack(message, 4);
  packer.unpackInt(&value);
  return value;
}

}  // namespace

Norv_testDaemon_c::Norv_testDaemon_c() : flag(0), dsoName(nullptr), thisTest(nullptr), programType(0) {
  TESSRAinit();
}

// The test object is never released: its type's destructor is not reachable
// through the base, and the process ends with it.
Norv_testDaemon_c::~Norv_testDaemon_c() { delete[] dsoName; }

int Norv_testDaemon_c::setAllowedPeers(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses)
    if (!norvIsAllowEntry(a)) return 0;
  allowed = addresses;
  return 1;
}

bool Norv_testDaemon_c::peerAllowed(int fd) const { return norvPeerAllowed(fd, allowed); }

void Norv_testDaemon_c::acceptAllowedClients() {
  if (checkForNewClients() <= 0) return;
  for (int s = 0; s < maxNumClients; ++s) {
    if (clients[s] && !peerAllowed(clients[s]->getSockFd())) {
      std::fprintf(stderr, "\nRefused a logger that is not on the allow-list\n");
      removeClient(s);
    }
  }
}

int Norv_testDaemon_c::process() {
  if (init(TEST_RPC_DEFAULT_PORT, kMaxClients, nullptr, 0) != TESSRAnet_tcpReflector_c::OK) {
    std::fprintf(stderr, "\nThe test daemon cannot listen on port %d\n", TEST_RPC_DEFAULT_PORT);
    return CANNOT_LISTEN;
  }
  std::printf("\nTest daemon listening on port %d\n", getPort());
  std::fflush(stdout);
  for (;;) {
    acceptAllowedClients();
    for (int s = 0; s < maxNumClients; ++s) {
      if (clients[s] == nullptr) continue;
      char* message = nullptr;
      int size = 0;
      const int status = clients[s]->read(&message, &size, Client::NON_BLOCKING);
      if (status == Client::MEM_ALLOC_ERR) return TESSRAnet_tcpReflector_c::MEM_ALLOC_ERR;
      if (status == Client::NON_BLOCKING_HAS_NO_DATA) continue;
      if (status != Client::OK) {
        removeClient(s);
        continue;
      }
      std::unique_ptr<char[]> held(message);
      startTest(s, message, size);
    }
  }
}

void Norv_testDaemon_c::startTest(int slot, const char* message, int size) {
  std::fprintf(stderr, "\nReceived: %d bytes\n", size);
  int type = 0;
  std::string name;
  if (!Norv_collab_test_c::unpackTestMessage(message, size, type, name)) {
    // A kill or anything else that arrives before a test is not a test.
    std::fprintf(stderr, "\nDropped a message that is not a test message\n");
    return;
  }
  programType = type;
  if (programType == Norv_collab_test_c::NOT_A_SCRIPT) std::fprintf(stderr, "\nIts not a script");
  delete[] dsoName;
  dsoName = new char[name.size() + 1];
  std::memcpy(dsoName, name.c_str(), name.size() + 1);

  if (thisTest) unusedTests.push_back(thisTest);
  char* error = nullptr;
  Norv_utilities_c::returnCreatedObject(dsoName, thisTest, error);
  if (thisTest == nullptr && programType == Norv_collab_test_c::NOT_A_SCRIPT) {
    std::printf("\nError linking to dso ->%s\n", error ? error : "");
    std::fflush(stdout);
    // Its parameters are still on their way and must not be read as a test.
    removeClient(slot);
    return;
  }
  std::fprintf(stderr, "\nBlocking for test args");
  char* params = nullptr;
  int paramSize = 0;
  if (clients[slot]->read(&params, &paramSize, Client::BLOCKING, PARAMS_WAIT_MS) != Client::OK) {
    std::fprintf(stderr, "\nNo test arguments arrived; the logger was dropped\n");
    removeClient(slot);
    return;
  }
  std::unique_ptr<char[]> heldParams(params);
  if (programType != Norv_collab_test_c::NOT_A_SCRIPT) runScript(params, paramSize);

  std::vector<std::string> words;
  if (!Norv_collab_test_c::unpackParameterBlock(params, paramSize, words)) {
    std::fprintf(stderr, "\nRefused a malformed parameter block of %d bytes\n", paramSize);
    removeClient(slot);
    return;
  }
  heldParams.reset();
  runPluginTest(words);
}

void Norv_testDaemon_c::runScript(const char* command, int size) {
  // Only the bytes received, up to the first NUL.
  const std::string line(command, strnlen(command, static_cast<size_t>(size)));
  std::fprintf(stderr, "\nTesting with the following Command line:\n%s\n", line.c_str());
  if (!line.empty()) {
    int status = std::system(line.c_str());
    (void)status;
  }
  for (;;) pause();
}

void Norv_testDaemon_c::runPluginTest(const std::vector<std::string>& words) {
  std::vector<std::string> owned(words);
  std::vector<char*> argv;
  std::fprintf(stderr, "\nTesting with the following Command line:\n");
  for (std::string& w : owned) {
    argv.push_back(&w[0]);
    std::fprintf(stderr, "%s ", w.c_str());
  }
  std::fprintf(stderr, "\n");
  argv.push_back(nullptr);
  const int argc = static_cast<int>(owned.size());
  for (;;) {
    thisTest->executeTest(argc, argv.data());
    acceptAllowedClients();
    char* result = nullptr;
    int resultSize = 0;
    thisTest->packTestResults(result, resultSize);
    std::unique_ptr<char[]> held(result);
    if (result && resultSize > 0) sendToAll(result, resultSize);
    held.reset();
    if (checkForKillMsg() == Norv_collab_test_c::KILL_TEST) {
      std::fflush(nullptr);
      std::exit(1);
    }
  }
}

int Norv_testDaemon_c::checkForKillMsg() {
  for (int s = 0; s < maxNumClients; ++s) {
    if (clients[s] == nullptr) continue;
    char* message = nullptr;
    int size = 0;
    if (clients[s]->read(&message, &size, Client::NON_BLOCKING) != Client::OK) continue;
    std::unique_ptr<char[]> held(message);
    if (size >= 4 && firstInt(message) == Norv_collab_test_c::KILL_TEST) {
      std::fprintf(stderr, "\nKill msg read from client\n");
      return Norv_collab_test_c::KILL_TEST;
    }
  }
  return 0;
}
