// The small pieces every window uses: the bounded record reader, the
// program starter, the host name and the deferred dialogs.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Norv_dialog.h"
#include "Norv_process.h"
#include "Norv_recordReader.h"
#include "Norv_sharedInterface_c.h"
#include "Norv_sharedWindow.h"
#include "TESSRAnet_datapack_c.h"
#include "TESSRAtest_hooks.h"
#include "capture.h"
#include "collab_env.h"
#include "norv_temp_dir.h"
#include "norv_wire.h"

namespace {

using norvtest::Wire;

// The reads repeat the packs in the same type and order. readText() expects a length and then that
// many bytes, so this also shows that pack() writes the 3 ahead of "abc".
TEST(RecordReader, ReadsWhatThePackerWrites) {
  char buf[64];
  TESSRAnet_datapack_c pack;
  pack.initPack(buf, sizeof buf);
  pack.packDouble(-2.5);
  pack.packInt(-7);
  pack.packInt(3);
  pack.pack("abc", 3);
  // The reader is given the packed length, not sizeof buf, so remaining() reaches 0 only if the
  // reads consume exactly what was written.
  Norv_recordReader_c in(buf, pack.getPosition());
  double d = 0;
  int i = 0;
  std::string text;
  EXPECT_TRUE(in.readDouble(d));
  EXPECT_TRUE(in.readInt(i));
  EXPECT_TRUE(in.readText(text, 3));
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(in.remaining(), 0);
  EXPECT_TRUE(in.ok());
}

TEST(RecordReader, CountsAndLengthsAreCheckedAgainstTheirLimitAndTheBytesLeft) {
  struct Case {
    const char* name;
    // A std::string because the length bytes contain zeros; the size marks the end of the record,
    // not a terminator.
    std::string record;
    // Inclusive: with limit 4 a length of 4 passes and 5 fails.
    int limit;
    bool countOk;
    bool textOk;
  };
  // In the fifth case the length 3 is well under the limit of 8, but only two bytes follow it, so
  // both reads must fail on the bytes left.
  const Case cases[] = {
      {"at the limit", Wire().i32(4).raw("abcd").bytes, 4, true, true},
      {"limit + 1", Wire().i32(5).raw("abcde").bytes, 4, false, false},
      {"zero", Wire().i32(0).bytes, 4, true, true},
      {"negative", Wire().i32(-1).raw("abcd").bytes, 4, false, false},
      {"more than the record holds", Wire().i32(3).raw("ab").bytes, 8, false, false},
      {"truncated length", std::string("\0\0", 2), 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Norv_recordReader_c counts(c.record.data(), static_cast<int>(c.record.size()));
    // No case holds -99, so a 0 after a refused count must have been written by readCount()
    // itself.
    int n = -99;
    EXPECT_EQ(counts.readCount(n, c.limit, 1), c.countOk);
    if (!c.countOk) {
      EXPECT_EQ(n, 0);
    }
    // A fresh reader starts again at the front of the record; the first one has either moved past
    // the length or failed.
    Norv_recordReader_c texts(c.record.data(), static_cast<int>(c.record.size()));
    std::string t;
    EXPECT_EQ(texts.readText(t, c.limit), c.textOk);
    // After one failure every read fails and yields nothing.
    int after = 5;
    if (!c.textOk) {
      EXPECT_FALSE(texts.readInt(after));
      EXPECT_EQ(after, 0);
      // In the "limit + 1" case five text bytes were never handed out, yet a failed reader reports
      // none left, so a loop on remaining() ends.
      EXPECT_EQ(texts.remaining(), 0);
    }
  }
  // A null record with a claimed length of 10 must fail on the first read instead of being
  // dereferenced.
  Norv_recordReader_c nothing(nullptr, 10);
  int n = 1;
  EXPECT_FALSE(nothing.readInt(n));
}

// False on any stat() failure, not just a missing file. A relative name such as "X" is looked up
// in the working directory.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

TEST(ProgramStarter, ArgumentsArriveUnchangedNoShellRunsFailuresAreReportedAndChildrenReaped) {
  norvtest::TempDir dir("norv-collab");
  // A shell would split this name at the space and the semicolon and run the commands inside it.
  // touch creates a file named exactly as its argument arrived, so the file system shows what the
  // child was given.
  const std::string odd = dir.path + "/a b;touch X $(id) `id`";
  std::string error;
  pid_t pid = norvStartProgram({"/usr/bin/touch", odd}, &error);
  ASSERT_GT(pid, 0) << error;
  // Polls for up to 200 x 10 ms, about two seconds, and stops as soon as no child is left.
  for (int i = 0; i < 200 && norvReapChildren() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(norvReapChildren(), 0);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(exists(odd));
  EXPECT_FALSE(exists("X"));

  // Emptied so that the program name found below can only come from the next call.
  error.clear();
  EXPECT_EQ(norvStartProgram({dir.path + "/no-such-program", "x"}, &error), -1);
  EXPECT_NE(error.find("no-such-program"), std::string::npos);
  EXPECT_EQ(norvStartProgram({}, &error), -1);
}

TEST(ProgramStarter, TheEventLoopReapsAChildThatEndsLater) {
  std::string error;
  pid_t pid = norvStartProgram({"/bin/sleep", "0.2"}, &error);
  ASSERT_GT(pid, 0) << error;
  // waitpid() gives 0 while the child still sleeps, and -1 with ECHILD once it has been collected.
  ASSERT_TRUE(pumpUntil([&] { return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }, 5.0));
}

TEST(HostName, IsNeverCutShort) {
  // Linux allows host names of up to 64 characters, so 60 is a length a real machine can have.
  const std::string longName(60, 'h');
  TESSRAtest_setLocalHostName(longName.c_str());
  EXPECT_EQ(norvHostName(), longName);
  TESSRAtest_setLocalHostName(nullptr);
  EXPECT_FALSE(norvHostName().empty());
}

// The owner copy's host is the front of the window path; a viewer copy
// reads a loopback name in a shared field as that host, an owner copy as
// itself.
TEST(OwnerHost, IsTheFrontOfThePathAndWhatALoopbackNameMeansInAViewer) {
  // Only the path pattern is filled in: %s takes the host and %d the window number, so "hosta" and
  // 3 give "hosta_tpmeter_test_3".
  const Norv_windowKind kind = {"%s_tpmeter_test_%d", "", "", "", "", nullptr, ""};
  // The third path repeats the pattern inside the host part, so the split has to be made at its
  // last occurrence. A missing number, text after the number, an empty host or another kind's
  // pattern yields no owner.
  const struct {
    const char* path;
    std::string owner;
  } paths[] = {
      {"hosta_tpmeter_test_3", "hosta"},
      {"host.example.org_tpmeter_test_12", "host.example.org"},
      {"a_tpmeter_test_b_tpmeter_test_0", "a_tpmeter_test_b"},
      {"hosta_tpmeter_test_", ""},
      {"hosta_tpmeter_test_3x", ""},
      {"_tpmeter_test_3", ""},
      {"hosta_snmp_query_3", ""},
  };
  for (const auto& c : paths) {
    Norv_sharedInterface_c viewer;
    viewer.access = Norv_sharedInterface_c::REMOTE_ACCESS;
    viewer.pathName = const_cast<char*>(c.path);
    EXPECT_EQ(norvwin::ownerHost(&viewer, kind), c.owner) << c.path;
    // When the path names no owner, the loopback name is kept as it is instead of turning into an
    // empty host.
    EXPECT_EQ(norvwin::hostAsMeant(&viewer, kind, "127.0.0.1"), c.owner.empty() ? "127.0.0.1" : c.owner) << c.path;
    // The path points at a string literal that the window does not own, so it is taken away before
    // the viewer is destroyed.
    viewer.pathName = nullptr;
  }
  Norv_sharedInterface_c owner, viewer;
  owner.access = Norv_sharedInterface_c::LOCAL_ACCESS;
  viewer.access = Norv_sharedInterface_c::REMOTE_ACCESS;
  char path[] = "hosta_tpmeter_test_0";
  owner.pathName = viewer.pathName = path;
  for (const char* name : {"localhost", "127.3.2.1", "::1"}) {
    EXPECT_EQ(norvwin::hostAsMeant(&viewer, kind, name), "hosta") << name;
    EXPECT_EQ(norvwin::hostAsMeant(&owner, kind, name), name) << name;
  }
  EXPECT_EQ(norvwin::hostAsMeant(&viewer, kind, "hostb"), "hostb");
  owner.pathName = viewer.pathName = nullptr;
}

TEST(Dialogs, LaterDialogsWaitForTheEventLoopShowInOrderAndForgottenOnesNeverShow) {
  DialogRecorder rec;
  // The address of owner serves only as the key for norvForgetDialogs(). answered starts at -1, so
  // a 1 can only come from the callback.
  int owner = 0, answered = -1;
  norvMessageLater("one %s %n");  // shown as text, never as a format
  norvAskLater("two?", [](int yes, void* o) { *static_cast<int*>(o) = yes; }, &answered);
  norvAskLater("three?", [](int, void*) { FAIL() << "forgotten question answered"; }, &owner);
  // Drops "three?", which was queued with this pointer; "two?" carries &answered and stays in the
  // queue.
  norvForgetDialogs(&owner);
  rec.answers = {1};
  EXPECT_TRUE(rec.messages.empty());
  ASSERT_TRUE(pumpUntil([&] { return norvPendingDialogs() == 0; }));
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0], "one %s %n");
  ASSERT_EQ(rec.questions.size(), 1u);
  EXPECT_EQ(answered, 1);
}

// A box raised for a window is named after it, so that a task list tells
// which window asks; one raised for no window, or shown at once, has no
// name, as before.
TEST(Dialogs, ABoxRaisedForAWindowIsNamedAfterIt) {
  std::vector<std::string> shown;
  // Each hook reads the title while its box is being shown, so text and title are recorded as a
  // pair.
  norvSetDialogHooks([&](const std::string& t) { shown.push_back(t + " | " + norvDialogTitle()); },
                     [&](const std::string& t) {
                       shown.push_back(t + " | " + norvDialogTitle());
                       return 0;
                     });
  norvMessageLater("lost", "Bandwidth Test");
  norvAskLater("grant?", nullptr, nullptr, "Norv SNMP Query");
  norvMessageLater("untitled", "");
  norvMessageLater("nobody's");
  {
    // Raised deep down while a window's session notice is handled.
    const NorvDialogsSpeakFor speaker("Remote Bandwidth Test");
    // Takes the speaker's title because it names no window itself; the next message does, and its
    // own name wins.
    norvMessageLater("refused start");
    norvMessageLater("own name wins", "Bandwidth Test");
  }
  norvMessageLater("after the notice");
  // The speaker is already gone when the queue is shown, so "refused start" must have received its
  // title when it was queued.
  norvFlushDialogs();
  norvMessage("at once");
  // The hooks hold a reference to the local list shown, so they are removed before it goes out of
  // scope.
  norvSetDialogHooks(nullptr, nullptr);
  EXPECT_EQ(shown, (std::vector<std::string>{"lost | Bandwidth Test: message", "grant? | Norv SNMP Query: question",
                                             "untitled | ", "nobody's | ",
                                             "refused start | Remote Bandwidth Test: message",
                                             "own name wins | Bandwidth Test: message", "after the notice | ",
                                             "at once | "}));
  EXPECT_EQ(norvDialogTitle(), "");

  // A shared window's boxes take the title of the window its widgets are in.
  Norv_sharedInterface_c copy;
  EXPECT_STREQ(norvwin::windowTitle(&copy), "");
  Fl_Window window(100, 100);
  window.copy_label("Remote Bandwidth Test");
  // A new Fl_Window is the current group until end(), so the button becomes its child, and the
  // title can be found by going from the button to its window.
  copy.controlButton = new Fl_Button(0, 0, 10, 10);
  window.end();
  EXPECT_STREQ(norvwin::windowTitle(&copy), "Remote Bandwidth Test");
}

}  // namespace
