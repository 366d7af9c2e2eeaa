// The session lists of shared windows: as the connection window reads one
// (the viewers it would start), and as a shared window adds itself to the
// list the server holds. The first input byte picks the reader.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Norv_collab_connect_c.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_process.h"
#include "Norv_recordReader.h"
#include "Norv_sharedInterface_c.h"
#include "fuzz_support.h"

namespace {

using Client = Norv_collab_eventDBclient_c;
constexpr const char* kList = Norv_sharedInterface_c::TPMETER_TEST_LIST;
constexpr const char* kSessionPath = Norv_sharedInterface_c::COLLABORATE_PATH;

void readAsConnectionWindow(const char* record, int size) {
  std::vector<std::string> texts;
  if (!Norv_collab_connect_c::parseSessionList(record, size, texts)) return;
  if (texts.size() % 2 != 0) __builtin_trap();
}

// Whether a stored list holds the window at `path` on `host`, its texts
// compared whole (the connection window reads each only up to a 0 byte, so
// "vm" and "vm\0x" look alike there but are two hosts to the list).
bool holds(const char* record, int size, const std::string& path, const std::string& host) {
  std::vector<std::string> texts;
  if (!norvReadTextList(record, size, 2, INT_MAX, Client::MAX_NAME_LENGTH, texts)) return false;
  for (size_t i = 0; i + 1 < texts.size(); i += 2)
    if (texts[i] == path && texts[i + 1] == host) return true;
  return false;
}

// A shared window adds itself to the list it finds stored; the list it puts
// back must read, with one entry more (or alone after a malformed list). A
// list that holds the window already (its path on this host: the input may
// name whatever host this runs on) stays as it was.
void joinList(const char* record, int size) {
  Client client(0);
  client.setPath("norv/window_1");
  client.setNoWidgets(4);
  client.setCommonPool(kList);
  client.put(kSessionPath, kList, record, size);
  std::vector<std::string> before;
  const bool wellFormed = Norv_collab_connect_c::parseSessionList(record, size, before) &&
                          static_cast<int>(before.size() / 2) <= Client::MAX_LIST_ENTRIES;
  client.addToCommonPool(0);
  int storedSize = 0;
  char* stored = client.get(kSessionPath, kList, &storedSize);
  std::vector<std::string> after;
  const bool readBack = Norv_collab_connect_c::parseSessionList(stored, storedSize, after);
  delete[] stored;
  if (!readBack) __builtin_trap();
  const size_t full = 2 * static_cast<size_t>(Client::MAX_LIST_ENTRIES);
  if (!wellFormed || before.size() >= full) return;
  const size_t added = holds(record, size, client.getPath(), norvHostName()) ? 0 : 2;
  if (after.size() != before.size() + added) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > fuzz::kMaxInput) return -1;
  const char* record = reinterpret_cast<const char*>(data + 1);
  const int recordSize = static_cast<int>(size - 1);
  if (data[0] & 1)
    joinList(record, recordSize);
  else
    readAsConnectionWindow(record, recordSize);
  return 0;
}
