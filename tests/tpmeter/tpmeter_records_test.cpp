// The bandwidth test's words, parameter block, result record and graph
// points, and the daemon side's refusal of any vector the window side does
// not build.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_recordReader.h"
#include "Norv_tpmeter_c.h"
#include "TESSRAnet_socketbase_c.h"
#include "tplib.h"
#include "tpsh.h"

namespace {

using Words = std::vector<std::string>;

// Reaches the fields a test needs to set or read.
class Probe : public Norv_tpmeter_c {
 public:
  void setRemoteBandwidth(double value) { inst_rem_bandwidth = value; }
  // Hands a daemon message to logCallback as the logger's poll does.
  void receive(std::vector<char> message) {
    // The callback gets a bare pointer, so the length travels in this field. It is taken before
    // the extra NUL is added: a 19-byte record is reported as 19 although the buffer then holds
    // 20.
    lastMessageSize = static_cast<int>(message.size());
    message.push_back('\0');
    logCallback(this, message.data());
  }
  // Takes the other route, through userCallback, for messages that are not bandwidth results; no
  // NUL is added here.
  void receiveOther(std::vector<char> message) {
    lastMessageSize = static_cast<int>(message.size());
    userCallback(this, message.data());
  }
  std::pair<double, double> point() {
    // Neither coordinate expected in these tests is -1, so a point that getNewPoint leaves unset
    // shows up.
    double x = -1, y = -1;
    getNewPoint(x, y);
    return {x, y};
  }
};

// Network byte order: 9 becomes 00 00 00 09.
std::vector<char> int32(int value) {
  uint32_t big = htonl(static_cast<uint32_t>(value));
  std::vector<char> bytes(4);
  memcpy(bytes.data(), &big, 4);
  return bytes;
}

std::vector<char> float64(double value) {
  uint64_t bits;
  memcpy(&bits, &value, 8);
  std::vector<char> bytes(8);
  // Fills the array from the end with the lowest byte first, which gives big-endian order on any
  // host. For 1.0, whose bits are 0x3FF0000000000000, the first two bytes are 3F F0.
  for (int i = 7; i >= 0; --i, bits >>= 8) bytes[i] = static_cast<char>(bits & 0xff);
  return bytes;
}

std::vector<char> concat(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// 4 + 8 + 8 = 20 bytes without padding.
std::vector<char> resultRecord(int code, double bandwidth, double stamp) {
  return concat({int32(code), float64(bandwidth), float64(stamp)});
}

// A parameter block written by hand: int32 count, then per word its int32
// length and bytes.
std::vector<char> blockOf(const Words& words) {
  // Built independently of packParameterBlock so that the two can be compared. A word carries no
  // NUL: "-l" becomes 00 00 00 02 and its two characters.
  std::vector<char> block = int32(static_cast<int>(words.size()));
  for (const auto& w : words) {
    auto length = int32(static_cast<int>(w.size()));
    block.insert(block.end(), length.begin(), length.end());
    block.insert(block.end(), w.begin(), w.end());
  }
  return block;
}

// Gives a word list the argc/argv form, with a closing null that argc does not count. The pointers
// lead into the strings of this object, so words must not be changed in size after construction,
// and a copy of the object would still point into the original.
struct Argv {
  explicit Argv(Words w) : words(std::move(w)) {
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  Words words;
  std::vector<char*> pointers;
};

// The vector that setDefaults and a host name produce. Tests change it by position: 2 is the
// duration, 4 the host, 8 the confidence, 10 the stream type, 13 the packet size, 15 and 17 the
// socket buffer size.
Words defaultWords(const std::string& host) {
  return {"tpmeter", "-l", "10", "-H", host.c_str(), "-i", "10,2", "-I", "99,10",
          "-t", "UDP_STREAM", "--", "-m", "1024", "-s", "32768", "-S", "32768"};
}

// The bandwidth-test window's initial inputs: socket buffer 57344, packet
// size 8192, duration 1, TCP.
void windowInitialInputs(Norv_tpmeter_c& t) {
  // Has to come first, since the calls below replace its values: duration 10 by 1, packet size
  // 1024 by 8192, socket buffer 32768 by 57344.
  t.setDefaults();
  int socketSize = 57344;
  int packetSize = 8192;
  t.setSocketBufferSizes(&socketSize, 1);
  t.setSendBufferSizes(&packetSize, 1);
  t.setTestTime(1);
  t.setTestType(Norv_tpmeter_c::TPMETER_TCP_STREAM_TEST);
  t.setHostName("mars");
}

TEST(TpmeterWords, WindowInputsGiveTheseExactWords) {
  struct Case {
    const char* what;
    std::function<void(Norv_tpmeter_c&)> setup;
    Words expected;
  };
  const Words initial = {"tpmeter", "-l", "1", "-H", "mars", "-i", "10,2", "-I", "99,10",
                         "-t", "TCP_STREAM", "--", "-m", "8192", "-s", "57344", "-S", "57344"};
  Words conf95 = defaultWords("h");
  // Only the confidence part changes; the number after the comma stays 10.
  conf95[8] = "95,10";
  Words cut = defaultWords("h");
  cut[2] = "7";
  const std::string host63(63, 'a');
  Words noHost = defaultWords("");
  const Case cases[] = {
      {"defaults with a host", [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); }, defaultWords("h")},
      {"the window's initial inputs", windowInitialInputs, initial},
      {"confidence 90 leaves 99",
       [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setConfidenceLevel(90); }, defaultWords("h")},
      {"confidence 95", [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setConfidenceLevel(95); },
       conf95},
      {"iteration limits and port stay out of the vector",
       [](Norv_tpmeter_c& t) {
         t.setDefaults();
         t.setHostName("h");
         t.setMaxIterations(3);
         t.setMinIterations(3);
         t.setRemotePort(4000);
         t.setTestParameter(Norv_tpmeter_c::JITTER);
       },
       defaultWords("h")},
      {"whole seconds", [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setTestTime(7); }, cut},
      {"only the first sizes count",
       [](Norv_tpmeter_c& t) {
         t.setDefaults();
         t.setHostName("h");
         int sizes[] = {1024, 5, 6};
         t.setSendBufferSizes(sizes, 3);
         // Reuses the array after the send size was handed over. Had the object kept the pointer,
         // the packet size would no longer be 1024.
         sizes[0] = 32768;
         t.setSocketBufferSizes(sizes, 3);
         sizes[0] = 1;  // the object keeps its own copy
       },
       defaultWords("h")},
      {"a 63-character host", [&](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName(host63.c_str()); },
       defaultWords(host63)},
      {"no host", [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setHostName(nullptr); }, noHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Norv_tpmeter_c t;
    c.setup(t);
    Words words;
    std::string error;
    ASSERT_TRUE(t.buildArguments(words, error)) << error;
    EXPECT_EQ(words, c.expected);
    // The size announced for a block must equal the length of one really built, for each case.
    EXPECT_EQ(Norv_tpmeter_c::parameterSize(words), static_cast<int>(blockOf(words).size()));
  }
  Norv_tpmeter_c t;
  windowInitialInputs(t);
  Words words;
  std::string error;
  ASSERT_TRUE(t.buildArguments(words, error));
  // 4 bytes of count, 18 length fields of 4 bytes make 72, and the texts add up to 63: 139 in all.
  EXPECT_EQ(Norv_tpmeter_c::parameterSize(words), 139);
}

TEST(TpmeterWords, VectorsThatCannotBeBuiltAreRefusedBeforeAnyLogger) {
  // An empty installation tree: a logger start that slipped through would
  // fail and be told as well, never reach a real logger.
  char home[] = "/tmp/tpmeter-home-XXXXXX";
  // mkdtemp replaces the X characters in place, so home is a writable array and holds the real
  // name from here on.
  ASSERT_NE(mkdtemp(home), nullptr);
  norvSetHome(home);
  std::vector<std::string> shown;
  norvSetDialogHooks([&](const std::string& text) { shown.push_back(text); }, nullptr);
  struct Case {
    const char* what;
    std::function<void(Norv_tpmeter_c&)> setup;
    const char* error;
  };
  // One character above the limit; the words test accepts 63.
  const std::string host64(64, 'a');
  const Case cases[] = {
      {"a 64-character host", [&](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName(host64.c_str()); },
       "The receiving host name is too long (at most 63 characters)"},
      {"a test type that is no stream test",
       [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setTestType(7); },
       "Test type 7 cannot be run: only UDP_STREAM and TCP_STREAM"},
      {"no sizes before setDefaults", [](Norv_tpmeter_c& t) { t.setHostName("h"); },
       "No packet size or socket buffer size is set for the bandwidth test"},
      {"an empty send size list",
       [](Norv_tpmeter_c& t) { t.setDefaults(); t.setHostName("h"); t.setSendBufferSizes(nullptr, 3); },
       "No packet size or socket buffer size is set for the bandwidth test"},
      {"a negative count",
       [](Norv_tpmeter_c& t) {
         t.setDefaults();
         int size = 5;
         // The negative count must not leave the sizes from setDefaults in force: the list counts
         // as empty and gives the same error as no sizes.
         t.setSocketBufferSizes(&size, -1);
       },
       "No packet size or socket buffer size is set for the bandwidth test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    Norv_tpmeter_c t;
    c.setup(t);
    // The old content shows that a refusal empties the list, so a caller cannot go on with stale
    // words.
    Words words{"left over"};
    std::string error;
    EXPECT_FALSE(t.buildArguments(words, error));
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(error, c.error);
    // Start: the user is told, and no logger is started.
    t.testAndExtractBandwidth(Norv_collab_test_c::INITIATE_TEST);
    // Delivers the queued dialog to the hook; without it shown would still be empty.
    norvFlushDialogs();
    EXPECT_EQ(std::string(t.lastError()), c.error);
    EXPECT_EQ(shown, std::vector<std::string>{c.error});
    EXPECT_EQ(t.isLoggerConnected(), 0);
  }
  // The hook holds a reference to the local variable shown, so it is removed before that goes out
  // of scope.
  norvSetDialogHooks(nullptr, nullptr);
  norvSetHome(nullptr);
  rmdir(home);
}

// Each case changes one valid vector by position and expects either acceptance or the exact
// message. A message names the first word that does not fit: with words 5 and 6 both replaced,
// word 5 is reported. A wrong count is reported as such.
TEST(TpmeterVector, OnlyTheWindowShapeIsAccepted) {
  struct Case {
    const char* what;
    std::function<void(Words&)> change;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"the window's vector", [](Words&) {}, nullptr},
      {"TCP, confidence 95, negative and zero numbers",
       [](Words& w) { w[10] = "TCP_STREAM"; w[8] = "95,10"; w[2] = "-5"; w[13] = "0"; }, nullptr},
      {"an address", [](Words& w) { w[4] = "fe80::1"; }, nullptr},
      {"a fill file added", [](Words& w) { w.insert(w.end(), {"-F", "/etc/passwd"}); }, "expected 18 words, got 20"},
      {"a fill file among the global options", [](Words& w) { w[5] = "-F"; w[6] = "/etc/passwd"; },
       "word 5 is not -i"},
      {"debugging instead of the length", [](Words& w) { w[1] = "-d"; }, "word 1 is not -l"},
      {"a port", [](Words& w) { w[16] = "-p"; }, "word 16 is not -S"},
      {"a word missing", [](Words& w) { w.pop_back(); }, "expected 18 words, got 17"},
      {"another program name", [](Words& w) { w[0] = "sh"; }, "word 0 is not tpmeter"},
      {"other iteration limits", [](Words& w) { w[6] = "30,30"; }, "word 6 is not 10,2"},
      {"a size with a unit", [](Words& w) { w[13] = "64K"; }, "word 13 is not a decimal number"},
      {"a number too large", [](Words& w) { w[15] = "99999999999"; }, "word 15 is not a decimal number"},
      {"a host that is an option", [](Words& w) { w[4] = "-F/etc/passwd"; }, "word 4 is not a host name"},
      {"a host with a slash", [](Words& w) { w[4] = "a/b"; }, "word 4 is not a host name"},
      {"an empty host", [](Words& w) { w[4] = ""; }, "word 4 is not a host name"},
      {"a host of 64 characters", [](Words& w) { w[4] = std::string(64, 'a'); },
       "word 4 is not a word of at most 63 characters"},
      {"confidence 90", [](Words& w) { w[8] = "90,10"; }, "word 8 is not 95,10 or 99,10"},
      {"another test", [](Words& w) { w[10] = "TCP_RR"; }, "word 10 is not TCP_STREAM or UDP_STREAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh vector for each case, so changes do not add up.
    Words words = defaultWords("127.0.0.1");
    c.change(words);
    Argv args(words);
    std::string error;
    const bool accepted = Norv_tpmeter_c::isWindowArgumentVector(args.argc(), args.argv(), error);
    if (c.error == nullptr) {
      EXPECT_TRUE(accepted) << error;
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(error, c.error);
    }
  }
  Argv args(defaultWords("h"));
  std::string error;
  // A null vector is refused even with the right count, and a negative count even with a good
  // vector.
  EXPECT_FALSE(Norv_tpmeter_c::isWindowArgumentVector(18, nullptr, error));
  EXPECT_FALSE(Norv_tpmeter_c::isWindowArgumentVector(-1, args.argv(), error));
  // Replaces one pointer while the count stays 18, so the word itself has to be checked for null.
  args.pointers[4] = nullptr;
  EXPECT_FALSE(Norv_tpmeter_c::isWindowArgumentVector(18, args.argv(), error));
  EXPECT_EQ(error, "word 4 is not a word of at most 63 characters");
}

// The parameter block as it travels from the window to the daemon: the
// window's words go byte for byte, and what the daemon unpacks from a
// hostile block never reaches the engine.
TEST(TpmeterVector, ParameterBlocksFromTheWire) {
  Norv_tpmeter_c window;
  windowInitialInputs(window);
  Words words;
  std::string error;
  ASSERT_TRUE(window.buildArguments(words, error));
  Argv args(words);
  const std::vector<char> block = Norv_collab_test_c::packParameterBlock(args.argc(), args.argv());
  // Compared with the block written by hand, so packing and unpacking cannot agree on a wrong
  // format unnoticed.
  EXPECT_EQ(block, blockOf(words));
  EXPECT_EQ(static_cast<int>(block.size()), 139);
  Words unpacked;
  ASSERT_TRUE(Norv_collab_test_c::unpackParameterBlock(block.data(), static_cast<int>(block.size()), unpacked));
  EXPECT_EQ(unpacked, words);

  struct Case {
    const char* what;
    std::vector<char> block;
  };
  auto withLength = [&](int index, int length) {
    std::vector<char> b = block;
    // The length field of word `index`: after the count and the words before it.
    size_t at = 4;
    // For word 4, "mars", the offset is 4 + 11 + 6 + 5 + 6 = 32: the count, then four length
    // fields with "tpmeter", "-l", "1" and "-H".
    for (int i = 0; i < index; ++i) at += 4 + words[i].size();
    auto field = int32(length);
    std::copy(field.begin(), field.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  std::vector<char> truncated(block.begin(), block.end() - 1);
  std::vector<char> trailing = block;
  trailing.push_back('x');
  // Each block breaks one rule: count and lengths must be non-negative and fit the bytes present,
  // and the last word must end exactly at the end of the block. Word 17 is "57344", so a length of
  // 6 reaches just one byte too far. 0x7fffffff is the largest int, so an end position computed
  // from it in int would overflow.
  const Case malformed[] = {
      {"negative count", concat({int32(-1), std::vector<char>(block.begin() + 4, block.end())})},
      {"huge count", concat({int32(0x7fffffff), std::vector<char>(block.begin() + 4, block.end())})},
      {"negative length", withLength(4, -4)},
      {"huge length", withLength(4, 0x7fffffff)},
      {"length past the end", withLength(17, 6)},
      {"truncated", truncated},
      {"trailing bytes", trailing},
      {"shorter than a count", {'\0', '\0'}},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.what);
    Words out{"left over"};
    EXPECT_FALSE(Norv_collab_test_c::unpackParameterBlock(c.block.data(), static_cast<int>(c.block.size()), out));
    EXPECT_TRUE(out.empty());
  }

  // Well-formed blocks of another shape unpack, and the bandwidth test
  // refuses them.
  Words fill = words;
  fill.insert(fill.end(), {"-F", "/etc/shadow"});
  // Keeps 18 words, so the count alone cannot give it away; word 12 no longer is "-m".
  Words swapped = words;
  swapped[12] = "-F";
  swapped[13] = "/etc/shadow";
  for (const Words& other : {fill, swapped, Words{"tpmeter"}}) {
    const std::vector<char> otherBlock = blockOf(other);
    Words out;
    // Unpacking judges the format and not the meaning, so these blocks succeed here and it is
    // isWindowArgumentVector that turns them down.
    ASSERT_TRUE(Norv_collab_test_c::unpackParameterBlock(otherBlock.data(), static_cast<int>(otherBlock.size()), out));
    Argv otherArgs(out);
    EXPECT_FALSE(Norv_tpmeter_c::isWindowArgumentVector(otherArgs.argc(), otherArgs.argv(), error));
  }
}

// A listener that counts the connections made to it (nothing accepts them).
class CountingListener {
 public:
  CountingListener() {
    // Non-blocking, so that accept returns at once when nobody has connected.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address has port 0, so the system picks one and getsockname reads it back. If a step
    // fails, port_ stays 0, which the test checks before going on.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~CountingListener() { close(fd_); }
  int port() const { return port_; }
  // The system completes connections to a listening socket by itself, so one made earlier is still
  // found in the queue. Each call takes one connection out of it.
  bool anyConnection() {
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(TpmeterVector, ExecuteTestRefusesAnotherShapeBeforeTheEngineRuns) {
  CountingListener tpserver;
  ASSERT_GT(tpserver.port(), 0);
  Norv_tpmeter_c daemonSide;
  // Where the engine would go if it ran: the listener, with a short wait.
  test_port = static_cast<uint16_t>(tpserver.port());
  // A global of the engine, shared by the tests in this process; it is set back to 60 at the end.
  tp_response_timeout = 1;
  Words hostile = defaultWords("127.0.0.1");
  hostile.insert(hostile.end(), {"-F", "/etc/passwd"});
  Argv args(hostile);
  // The call runs in a child process, which must exit with status 1 and print the refusal on
  // standard error. The listener stays open in this process, so a connection from the child would
  // still be found below.
  EXPECT_EXIT(daemonSide.executeTest(args.argc(), args.argv()), ::testing::ExitedWithCode(1),
              "\nStarting test\nRefused the test arguments: expected 18 words, got 20\n");
  EXPECT_FALSE(tpserver.anyConnection()) << "the engine must not have contacted the tpserver";
  tp_response_timeout = 60;
}

TEST(TpmeterRecords, ResultRecordIsTwentyPackedBytes) {
  Probe daemonSide;
  daemonSide.setRemoteBandwidth(123.5);
  // Two readings around the call bracket the time stamp, whose exact value cannot be predicted.
  const double before = TESSRAnet_socketbase_c::getTimeInSecs();
  char* buffer = nullptr;
  int size = 0;
  daemonSide.packTestResults(buffer, size);
  const double after = TESSRAnet_socketbase_c::getTimeInSecs();
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(size, 20);
  // The first 12 bytes, code and bandwidth, are fixed and compared exactly; the remaining 8 are
  // the stamp.
  const std::vector<char> head(buffer, buffer + 12);
  EXPECT_EQ(head, concat({int32(9), float64(123.5)}));
  Norv_recordReader_c reader(buffer, size);
  int code = 0;
  double bandwidth = 0, stamp = 0;
  ASSERT_TRUE(reader.readInt(code) && reader.readDouble(bandwidth) && reader.readDouble(stamp));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(reader.remaining(), 0);
  // The buffer is allocated by packTestResults and belongs to the caller.
  delete[] buffer;
}

TEST(TpmeterRecords, ResultsBecomeGraphPoints) {
  Probe logger;
  EXPECT_EQ(logger.getStartTime(), 0.0);
  // The first result sets the start time to its own stamp, so its x is 1000 - 1000 = 0.
  logger.receive(resultRecord(9, 94.25, 1000.0));
  EXPECT_EQ(logger.point(), std::make_pair(0.0, 94.25));
  EXPECT_EQ(logger.getStartTime(), 1000.0);
  // Later results are placed relative to that start: 1012.5 - 1000 = 12.5, with the start
  // unchanged.
  logger.receive(resultRecord(9, 80.5, 1012.5));
  EXPECT_EQ(logger.point(), std::make_pair(12.5, 80.5));
  EXPECT_EQ(logger.getStartTime(), 1000.0);

  // A short record is dropped whole; another daemon message goes to the
  // installed callback, which ignores it.
  testing::internal::CaptureStderr();
  std::vector<char> shortRecord = resultRecord(9, 1.0, 2000.0);
  // Cuts the last byte of the stamp. Code and bandwidth are still whole, yet neither may be used.
  shortRecord.pop_back();
  logger.receive(shortRecord);
  logger.receive({});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nDropped a bandwidth result of 19 bytes (a result has 20)\n"
            "\nDropped a bandwidth result of 0 bytes (a result has 20)\n");
  // Bandwidth 5 and stamp 3000 would show up as a new point if the code 42 were ignored; the last
  // point and the start time must remain.
  logger.receiveOther(resultRecord(42, 5.0, 3000.0));
  EXPECT_EQ(logger.point(), std::make_pair(12.5, 80.5));
  EXPECT_EQ(logger.getStartTime(), 1000.0);
}

}  // namespace
