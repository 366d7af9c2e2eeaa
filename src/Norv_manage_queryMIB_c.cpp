#include "Norv_manage_queryMIB_c.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Norv_installation.h"
#include "Norv_recordReader.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_rpcManager_c.h"

namespace {

constexpr int kFieldLines = 7;

char* copyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

std::string configPath(const char* file) { return std::string(norvHome()) + "/CONFIG/" + file; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One line of at most maxLength characters before its line end. The whole
// line is always consumed, so an overlong line never spills into the next
// one; `overlong` says it was cut. False at the end of the file when no
// character was left.
bool readLine(std::FILE* file, int maxLength, std::string& line, bool& overlong) {
  line.clear();
  overlong = false;
  int c = std::getc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::getc(file)) {
    if (static_cast<int>(line.size()) < maxLength)
      line.push_back(static_cast<char>(c));
    else
      overlong = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The second blank-separated word of the count line as a record count;
// 0 when there is none or it is not a decimal number.
int recordCount(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < 2) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  if (words.size() < 2) return 0;
  const std::string& word = words[1];
  int n = 0;
  auto r = std::from_chars(word.data(), word.data() + word.size(), n);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size() || n < 0) {
    std::fprintf(stderr, "\nThe record count of the MIB description table is not a number; no records read\n");
    return 0;
  }
  return n;
}

const char* errorTextOf(int replyStatus) {
  switch (replyStatus) {
    case Norv_snmpQueryDaemon_c::QUERY_TIMED_OUT:
      return "Snmp-Get Error: The query timed out";
    case Norv_snmpQueryDaemon_c::BAD_HOSTNAME:
      return "Snmp-Get Error: The hostname is invalid or the snmp daemon on the machine has not been started";
    default:
      return "Snmp-Get Error: The variable query failed";
  }
}

void copyDescription(const Norv_snmpObject_c& from, Norv_snmpObject_c& to) {
  const std::string value = to.objectValue;
  to = from;
  to.objectValue = value;
}

}  // namespace

Norv_snmpQueryClient_c::Norv_snmpQueryClient_c()
    : status(NOTAUTHENTICATED),
      hostName(nullptr),
      iter(M.end()),
      community(nullptr),
      noClients(0),
      theCounterVal(0),
      percentageRise(0.0),
      bufferCount(0),
      percentBuffer{},
      prevCounterVal(0),
      overFlow(0),
      daemonHost(new char[DAEMON_HOST_SIZE]()),
      monitoredVar(nullptr) {
  for (int i = 0; i < MAX_MONITORS; ++i) {
    sendClients[i] = nullptr;
    clientVars[i] = nullptr;
  }
  readDaemonHost();
  std::printf("\nThe Norv daemon host is %s\n", daemonHost);
  std::fflush(stdout);
  logTime = 0.0;
  startTimeStamp = 0.0;
}

Norv_snmpQueryClient_c::~Norv_snmpQueryClient_c() {
  delete[] hostName;
  delete[] community;
  for (char* name : clientVars) delete[] name;
  delete[] daemonHost;
  delete[] monitoredVar;
}

// The first word of the file names the daemon host. A word that does not
// fit daemonHost is refused rather than cut, so no call goes to a host the
// file does not name.
void Norv_snmpQueryClient_c::readDaemonHost() {
  const std::string path = configPath(HOSTFILE);
  File file(std::fopen(path.c_str(), "r"));
  if (!file) {
    std::printf("\nError opening file %s", path.c_str());
    return;
  }
  int c;
  while ((c = std::getc(file.get())) != EOF && std::isspace(c)) {
  }
  std::string word;
  for (; c != EOF && !std::isspace(c); c = std::getc(file.get())) {
    if (static_cast<int>(word.size()) == DAEMON_HOST_SIZE - 1) {
      std::fprintf(stderr, "\nThe daemon host in %s is longer than %d characters; ignored\n", path.c_str(),
                   DAEMON_HOST_SIZE - 1);
      return;
    }
    word.push_back(static_cast<char>(c));
  }
  std::memcpy(daemonHost, word.c_str(), word.size() + 1);
}

// Reads the separator and the seven field lines of one record. A field line
// missing at the end of the file leaves its field empty; a line that is too
// long refuses the record.
Norv_snmpQueryClient_c::RecordRead Norv_snmpQueryClient_c::readRecord(std::FILE* file, Norv_snmpObject_c& record) {
  std::string line;
  bool overlong = false;
  if (!readLine(file, MAX_LINE, line, overlong)) return RecordRead::END_OF_FILE;
  std::string* fields[kFieldLines] = {&record.objectName,   &record.objectNumber, &record.objectHierarchy,
                                      &record.objectAccess, &record.objectSyntax, &record.objectStatus,
                                      &record.objectDescription};
  bool refused = false;
  for (std::string* field : fields) {
    if (!readLine(file, MAX_LINE, *field, overlong)) return refused ? RecordRead::REFUSED : RecordRead::LAST;
    refused = refused || overlong;
  }
  return refused ? RecordRead::REFUSED : RecordRead::READ;
}

void Norv_snmpQueryClient_c::fillMap() {
  File file(std::fopen(configPath(DATAFILE).c_str(), "r"));
  if (!file) {
    std::printf("error opening file\n");
    std::fflush(stdout);
    std::exit(1);
  }
  std::string countLine;
  bool overlong = false;
  const int n = readLine(file.get(), MAX_LINE, countLine, overlong) ? recordCount(countLine) : 0;
  std::printf("\nNumber of records =%d\n", n);
  std::fflush(stdout);
  for (int read = 0; read < n; ++read) {
    Norv_snmpObject_c record;
    const RecordRead result = readRecord(file.get(), record);
    if (result == RecordRead::END_OF_FILE) break;
    if (result == RecordRead::REFUSED) {
      std::fprintf(stderr, "\nA record of the MIB description table has a line longer than %d characters; "
                           "the record is ignored\n", MAX_LINE);
      continue;
    }
    M.emplace(record.objectName, record);
    if (result == RecordRead::LAST) break;
  }
}

int Norv_snmpQueryClient_c::authenticate(const char* host, const char* communityName) {
  delete[] hostName;
  delete[] community;
  hostName = copyText(host ? host : "");
  community = copyText(communityName ? communityName : "");
  status = AUTHENTICATED;
  return AUTHENTICATED;
}

std::string Norv_snmpQueryClient_c::buildRequest(const std::string& oid) const {
  const std::string host = hostName ? hostName : "";
  const std::string comm = community ? community : "";
  std::string request(12 + host.size() + comm.size() + oid.size(), '\0');
  TESSRAnet_datapack_c packer;
  packer.initPack(&request[0], static_cast<int>(request.size()));
  for (const std::string* text : {&host, &comm, &oid}) {
    packer.packInt(static_cast<int>(text->size()));
    packer.pack(text->data(), static_cast<int>(text->size()));
  }
  return request;
}

// The reply: int32 status; for VALID also the counter and the answer text.
// A reply that is short, too long or whose lengths do not match its bytes
// counts as no answer from a daemon.
int Norv_snmpQueryClient_c::readReply(const char* reply, int length, Norv_snmpObject_c& object) {
  Norv_recordReader_c reader(reply, length);
  int replyStatus = 0;
  if (!reader.readInt(replyStatus)) return DAEMON_NOT_RUNNING;
  if (replyStatus != Norv_snmpQueryDaemon_c::VALID) {
    object.objectValue = errorTextOf(replyStatus);
    return replyStatus;
  }
  int counter = 0;
  std::string text;
  if (!reader.readInt(counter) || !reader.readText(text, MAX_ANSWER_TEXT) || reader.remaining() != 0) {
    std::fprintf(stderr, "\nA malformed reply from the SNMP query daemon was ignored\n");
    return DAEMON_NOT_RUNNING;
  }
  theCounterVal = static_cast<uint32_t>(counter);
  object.objectValue = text;
  return replyStatus;
}

int Norv_snmpQueryClient_c::snmpGet(Norv_snmpObject_c& object) {
  queryClient.init("SNMP_GET", daemonHost, TESSRAnet_rpcManager_c::DEFAULT_PORT);
  iter = M.find(object.objectName);
  if (iter == M.end()) {
    std::printf("\nVariable not in lookup");
    std::fflush(stdout);
    return VARIABLE_NOT_IN_LOOKUP;
  }
  const Norv_snmpObject_c& record = iter->second;
  if (record.objectNumber.empty()) return 0;
  copyDescription(record, object);
  const std::string request = buildRequest(record.objectNumber);
  char* reply = nullptr;
  int replyLength = 0;
  if (queryClient.call(request.data(), static_cast<int>(request.size()), &reply, &replyLength) ==
      TESSRAnet_rpcCaller_c::FAILED)
    return DAEMON_NOT_RUNNING;
  std::unique_ptr<char[]> owned(reply);
  return readReply(reply, replyLength, object);
}

int Norv_snmpQueryClient_c::getOIDinfo(Norv_snmpObject_c& object) {
  iter = M.find(object.objectName);
  if (iter == M.end()) return -1;
  copyDescription(iter->second, object);
  return 1;
}

void Norv_snmpQueryClient_c::makeEmpty(char* buffer) { std::memset(buffer, 0, MAXSIZE); }

// Only a line end is removed: a last line without one keeps its last
// character, and a "\r\n" file leaves no '\r' in the fields.
void Norv_snmpQueryClient_c::remNewLine(char* line) {
  size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
}

void Norv_snmpQueryClient_c::setMonitoredVar(char* name) {
  if (!name) return;
  delete[] monitoredVar;
  monitoredVar = copyText(name);
}
