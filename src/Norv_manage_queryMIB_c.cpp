#include "Norv_manage_queryMIB_c.h"

#include <FL/Fl.H>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include "Norv_text.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_peers.h"
#include "Norv_process.h"
#include "Norv_recordReader.h"
#include "Norv_snmpQueryDaemon_c.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAnet_rpcManager_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "TESSRAnet_tcpClient_c.h"
#include "netSnmpQuery.h"

namespace {

constexpr int kFieldLines = 7;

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
  delete[] daemonHost;
  delete[] monitoredVar;
  // Closing a connection ends its graph program: nothing could stop it
  // once its window has gone.
  while (noClients > 0) freeEntry(noClients - 1);
}

// The first word of the file names the daemon host. A word that does not
// fit daemonHost is refused rather than cut, so no call goes to a host the
// file does not name.
void Norv_snmpQueryClient_c::readDaemonHost() {
  const std::string path = norvConfigPath(HOSTFILE);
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
  File file(std::fopen(norvConfigPath(DATAFILE).c_str(), "r"));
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
  hostName = norvCopyText(host ? host : "");
  community = norvCopyText(communityName ? communityName : "");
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

// The reply: int32 status, the counter and the answer text. A VALID reply
// that is short, too long or whose lengths do not match its bytes counts as
// no answer from a daemon. A failed query shows its status's error line and,
// below it, the daemon's own text (the agent's reason) when the reply
// carries one; its counter is never taken.
int Norv_snmpQueryClient_c::readReply(const char* reply, int length, Norv_snmpObject_c& object) {
  Norv_recordReader_c reader(reply, length);
  int replyStatus = 0;
  if (!reader.readInt(replyStatus)) return DAEMON_NOT_RUNNING;
  int counter = 0;
  std::string text;
  const bool whole = reader.readInt(counter) && reader.readText(text, MAX_ANSWER_TEXT) && reader.remaining() == 0;
  if (replyStatus != Norv_snmpQueryDaemon_c::VALID) {
    object.objectValue = errorTextOf(replyStatus);
    if (whole && !text.empty()) object.objectValue += "\n" + text;
    return replyStatus;
  }
  if (!whole) {
    std::fprintf(stderr, "\nA malformed reply from the SNMP query daemon was ignored\n");
    return DAEMON_NOT_RUNNING;
  }
  theCounterVal = static_cast<uint32_t>(counter);
  object.objectValue = text;
  return replyStatus;
}

std::string Norv_snmpQueryClient_c::ownersHost() const {
  if (!hostName || !thePath || !norvIsLoopbackName(netSnmpAgentHostPart(hostName))) return "";
  const std::string owner = norvPathHost(thePath, WINDOW_PATH_FORMAT);
  return owner == norvHostName() ? "" : owner;
}

std::string Norv_snmpQueryClient_c::queryDaemonHost() const {
  const std::string owner = ownersHost();
  return owner.empty() ? daemonHost : owner;
}

int Norv_snmpQueryClient_c::snmpGet(Norv_snmpObject_c& object) {
  queryClient.init("SNMP_GET", queryDaemonHost().c_str(), TESSRAnet_rpcManager_c::DEFAULT_PORT);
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
  monitoredVar = norvCopyText(name);
}

// ---- link to graph programs: window side ----

namespace {

int textSize(const char* text) { return text ? static_cast<int>(std::strlen(text)) + 1 : 0; }

bool writeAll(TESSRAnet_tcpClient_c* link, const char* data, int n) {
  return link->write(data, n, TESSRAnet_tcpClient_c::BLOCKING) == TESSRAnet_tcpClient_c::OK;
}

// The user must hear why monitoring did not start, and may try again. A
// stream of refusals (a peer putting the mark again and again) raises one
// box at a time, not one per put.
void reportStartFailure(const Norv_snmpQueryClient_c* client, const std::string& why) {
  std::fprintf(stderr, "\n%s\n", why.c_str());
  norvMessageLaterOnce(client, (why + "\nPlease try again.").c_str());
}

// The graph program waits for the per-host server before it connects back,
// so one that stays silent most likely found none.
std::string silentGraphReason() {
  return "the per-host server of this host (keyhub on port " +
         std::to_string(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT) +
         ") does not answer; is it running?";
}

}  // namespace

void Norv_snmpQueryClient_c::createLogger() {
  if (noClients >= MAX_MONITORS) return;
  std::string error;
  int port = portToLog;
  TESSRAnet_tcpClient_c* link =
      connectProgramOnCounterPort("mibgraph", {}, port, error, true, silentGraphReason());
  if (link == nullptr) {
    lastErrorText = "The graph program could not be started: " + error;
    return;
  }
  sendClients[noClients] = link;
  portToLog = port;
}

// Header in one write, then each text in a write of its own.
bool Norv_snmpQueryClient_c::sendHandOver(TESSRAnet_tcpClient_c* link, const char* var) {
  const std::string title = std::string("SNMP Monitor: variable-> ") + var;
  const char* host = (hostName && *hostName) ? hostName : nullptr;
  const char* comm = (community && *community) ? community : nullptr;
  std::vector<char> header;
  for (int field : {testmode, textSize(var), textSize(title.c_str()), textSize(thePath), textSize(host),
                    textSize(comm)})
    norvAppendInt(header, field);
  if (!writeAll(link, header.data(), static_cast<int>(header.size()))) return false;
  for (const char* text : {title.c_str(), static_cast<const char*>(thePath), host, comm, var}) {
    if (text && !writeAll(link, text, textSize(text))) return false;
  }
  return true;
}

int Norv_snmpQueryClient_c::startMonitoring(char* var) {
  if (var == nullptr) return 0;
  lastErrorText.clear();
  if (noClients >= MAX_MONITORS) releaseEndedEntries();
  if (noClients >= MAX_MONITORS) {
    lastErrorText =
        "No more than " + std::to_string(MAX_MONITORS) + " variables can be monitored at once from one window.";
    reportStartFailure(this, lastErrorText);
    return 0;
  }
  const std::string title = std::string("SNMP Monitor: variable-> ") + var;
  for (const char* text : {title.c_str(), static_cast<const char*>(thePath), static_cast<const char*>(hostName),
                           static_cast<const char*>(community)}) {
    if (textSize(text) > MAX_HANDOVER_TEXT) {
      // The graph program would refuse it; better to say so before starting one.
      lastErrorText = "The variable name, window path, agent host or community is too long to monitor.";
      reportStartFailure(this, lastErrorText);
      return 0;
    }
  }
  createLogger();
  TESSRAnet_tcpClient_c*& link = sendClients[noClients];
  if (link == nullptr) {
    reportStartFailure(this, lastErrorText);
    return 0;
  }
  if (!sendHandOver(link, var)) {
    delete link;
    link = nullptr;
    lastErrorText = "The graph program did not take its parameters.";
    reportStartFailure(this, lastErrorText);
    return 0;
  }
  clientVars[noClients] = norvCopyText(var);
  testStarted = 1;
  watchEntry(noClients++);
  return 1;
}

// A graph program sends nothing on its connection, so anything readable is
// either stray bytes (dropped) or its end.
bool Norv_snmpQueryClient_c::linkHasEnded(int index) {
  TESSRAnet_tcpClient_c* link = sendClients[index];
  if (link == nullptr) return true;
  char stray;
  int r;
  while ((r = link->read(&stray, 1, TESSRAnet_tcpClient_c::NON_BLOCKING)) == TESSRAnet_tcpClient_c::OK) {
  }
  return r != TESSRAnet_tcpClient_c::NON_BLOCKING_HAS_NO_DATA;
}

// The table stays in start order without gaps, so that the newest entry of
// a name is the last one and slot noClients is always the free one.
void Norv_snmpQueryClient_c::freeEntry(int index) {
  if (sendClients[index]) Fl::remove_fd(sendClients[index]->getSockFd());
  delete sendClients[index];
  delete[] clientVars[index];
  for (int i = index; i + 1 < noClients; ++i) {
    sendClients[i] = sendClients[i + 1];
    clientVars[i] = clientVars[i + 1];
  }
  --noClients;
  sendClients[noClients] = nullptr;
  clientVars[noClients] = nullptr;
}

void Norv_snmpQueryClient_c::releaseEndedEntries() {
  for (int i = noClients - 1; i >= 0; --i)
    if (linkHasEnded(i)) freeEntry(i);
}

void Norv_snmpQueryClient_c::watchMonitors(MonitorEndedFn ended, void* data) {
  monitorEnded = ended;
  monitorEndedData = data;
  for (int i = 0; i < noClients; ++i) watchEntry(i);
}

void Norv_snmpQueryClient_c::watchEntry(int index) {
  if (monitorEnded && sendClients[index]) Fl::add_fd(sendClients[index]->getSockFd(), FL_READ, monitorReadable, this);
}

void Norv_snmpQueryClient_c::monitorReadable(int fd, void* data) {
  auto* client = static_cast<Norv_snmpQueryClient_c*>(data);
  for (int i = 0; i < client->noClients; ++i) {
    if (client->sendClients[i] == nullptr || client->sendClients[i]->getSockFd() != fd) continue;
    if (!client->linkHasEnded(i)) return;
    const std::string var = client->clientVars[i] ? client->clientVars[i] : "";
    client->freeEntry(i);
    client->monitorEnded(var.c_str(), client->monitorEndedData);
    return;
  }
  Fl::remove_fd(fd);
}

int Norv_snmpQueryClient_c::retIndex(char* var) {
  if (var == nullptr) return -1;
  for (int i = noClients - 1; i >= 0; --i) {
    if (clientVars[i] == nullptr || std::strcmp(clientVars[i], var) != 0) continue;
    if (!linkHasEnded(i)) return i;
    freeEntry(i);
  }
  return -1;
}

void Norv_snmpQueryClient_c::stopMonitoring(char* variable) { sendKillCommand(variable); }

void Norv_snmpQueryClient_c::sendKillCommand(char* var) {
  if (!testStarted) return;
  const int i = retIndex(var);
  if (i < 0) return;
  std::vector<char> command;
  norvAppendInt(command, KILL_TEST);
  if (!writeAll(sendClients[i], command.data(), 4))
    std::printf("\nError sending Kill message. The test might not have been started or the test logger is not "
                "running\n");
  std::fflush(stdout);
  // The graph program ends on the kill (or had already gone): its place is
  // free for the next start, and the next kill for this name goes to an
  // older one that still runs.
  freeEntry(i);
}

// ---- link to graph programs: graph-program side ----

namespace {

// The hand-over's header, in wire order.
struct HandOverHeader {
  int mode = 0;
  int argDataSize = 0;
  int titleSize = 0;
  int pathSize = 0;
  int hostSize = 0;
  int communitySize = 0;
};

const char kHandOverLate[] = "\nThe parameters from the query window were not complete within 2 s; gave up\n";

// A text read with its NUL: everything up to the first 0 byte, so a text
// without one still ends inside what was received.
std::string textOf(const std::string& bytes) { return std::string(bytes.c_str()); }

std::string checkHandOver(const HandOverHeader& h, int limit) {
  auto within = [](int v, int low, int high) { return v >= low && v <= high; };
  if (!within(h.argDataSize, 1, limit)) return "bad variable name size";
  if (!within(h.titleSize, 1, limit)) return "bad title size";
  if (!within(h.pathSize, 0, limit)) return "bad path size";
  if (!within(h.hostSize, 0, limit)) return "bad host size";
  if (!within(h.communitySize, 0, limit)) return "bad community size";
  return "";
}

}  // namespace

int Norv_snmpQueryClient_c::establishControl(int port) {
  const std::string localHost = norvHostName();
  if (!loggerStarted) {
    for (int attempt = 1; readClient == nullptr; ++attempt) {
      auto link = std::make_unique<TESSRAnet_tcpClient_c>();
      if (link->connectToServer(localHost.c_str(), port) >= 0) {
        readClient = link.release();
      } else if (attempt >= CONNECT_BACK_SECONDS) {
        std::fprintf(stderr, "\nCould not reach the query window on port %d\n", port);
        return FAILED_STREAM;
      } else {
        ::sleep(1);
      }
    }
    loggerStarted = 1;
  }
  Norv_streamReader_c stream(readClient);
  std::string raw;
  HandOverHeader h;
  if (!stream.read(raw, HANDOVER_HEADER_SIZE)) {
    std::fprintf(stderr, "%s", stream.timedOut() ? kHandOverLate
                                                 : "\nThe query window closed the connection before sending the parameters\n");
    return FAILED_STREAM;
  }
  Norv_recordReader_c reader(raw.data(), HANDOVER_HEADER_SIZE);
  for (int* field : {&h.mode, &h.argDataSize, &h.titleSize, &h.pathSize, &h.hostSize, &h.communitySize})
    reader.readInt(*field);
  const std::string why = checkHandOver(h, MAX_HANDOVER_TEXT);
  if (!why.empty()) {
    std::fprintf(stderr, "\nRefused the parameters from the query window: %s\n", why.c_str());
    return FAILED_STREAM;
  }
  std::string title, path, host, comm, var;
  const bool whole = stream.read(title, h.titleSize) && stream.read(path, h.pathSize) &&
                     stream.read(host, h.hostSize) && stream.read(comm, h.communitySize) &&
                     stream.read(var, h.argDataSize);
  if (!whole) {
    std::fprintf(stderr, "%s", stream.timedOut() ? kHandOverLate : "\nThe parameters from the query window ended early\n");
    return FAILED_STREAM;
  }
  setTitle(textOf(title).c_str());
  if (h.pathSize > 0) setThePath(textOf(path).c_str());
  authenticate(textOf(host).c_str(), textOf(comm).c_str());
  setMonitoredVar(const_cast<char*>(textOf(var).c_str()));
  return 1;
}

int Norv_snmpQueryClient_c::readUserCommand() {
  if (readClient == nullptr) return 0;
  char bytes[4];
  int r = readClient->read(bytes, 4, TESSRAnet_tcpClient_c::NON_BLOCKING);
  // Part of a command has come: the rest follows at once. Waiting for it
  // briefly takes the part off the socket, so that a caller that watches
  // the socket is not woken again and again meanwhile.
  if (r == TESSRAnet_tcpClient_c::NON_BLOCKING_HAS_NO_DATA && readClient->bytesAvailable() > 0)
    r = readClient->read(bytes, 4, TESSRAnet_tcpClient_c::BLOCKING, COMMAND_REST_MS);
  if (r == TESSRAnet_tcpClient_c::CONNECTION_CLOSED || r == TESSRAnet_tcpClient_c::FAILED) {
    readClient->close();
    return WINDOW_CLOSED;
  }
  if (r != TESSRAnet_tcpClient_c::OK) return 0;
  const int command = norvIntAt(bytes);
  if (command == KILL_TEST) testAlive = 0;
  return command;
}

int Norv_snmpQueryClient_c::getCommandFd() const { return readClient ? readClient->getSockFd() : -1; }

int Norv_snmpQueryClient_c::listenToDaemon() {
  // The counter of the previous answered poll: the rise plotted now is the
  // one between the two answered polls before this one.
  const uint32_t absCounterVal = theCounterVal;
  Norv_snmpObject_c object;
  object.objectName = monitoredVar ? monitoredVar : "";
  if (snmpGet(object) != Norv_snmpQueryDaemon_c::VALID || object.objectValue.empty()) {
    // A failed poll is not counted: a reply without an answer text may still
    // have carried a counter, which must not become the next base.
    theCounterVal = absCounterVal;
    return EMPTY;
  }
  if (startTimeStamp == 0) startTimeStamp = TESSRAnet_socketbase_c::getTimeInSecs();
  if (prevCounterVal == 0) {
    percentageRise = 0;
  } else {
    const uint32_t diff = absCounterVal - prevCounterVal;  // modulo 2^32: a wrapped counter still rose
    std::fprintf(stderr, "\nPrev. Value =%lu, Difference =%lu", static_cast<unsigned long>(prevCounterVal),
                 static_cast<unsigned long>(diff));
    percentageRise = static_cast<double>(diff) / static_cast<double>(prevCounterVal) * 100.0;
  }
  std::fprintf(stderr, "\nPercentage increase = %lf\n", percentageRise);
  prevCounterVal = absCounterVal;
  logTime += 5.0;
  return TEST_RESULTS;
}

void Norv_snmpQueryClient_c::getNewPoint(double& x, double& y) {
  x = logTime;
  y = percentageRise;
}

double Norv_snmpQueryClient_c::getStartTime() { return startTimeStamp; }

double Norv_snmpQueryClient_c::getAvg(double percentValue) {
  if (bufferCount > PERCENT_BUFFER_SIZE - 1) {
    overFlow = 1;
    bufferCount = 0;
  }
  percentBuffer[bufferCount++] = percentValue;
  const int used = overFlow ? PERCENT_BUFFER_SIZE : bufferCount;
  double sum = 0;
  for (int i = 0; i < used; ++i) sum += percentBuffer[i];
  return sum / used;
}
