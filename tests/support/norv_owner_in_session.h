#ifndef NORV_OWNER_IN_SESSION_H
#define NORV_OWNER_IN_SESSION_H

// An owner window in a session, for tests of what its viewers meet: a
// per-host server and a session server (real keyhubs) and the owner, a
// window program driven over pipes (DrivenProgram), that has joined the
// session and shares. For the tests that link the collaboration tests'
// helpers (collab_testwindow).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collab_env.h"

namespace norvtest {

class OwnerInSession : public ::testing::Test {
 protected:
  // `widgetFields`: the state fields that show shared widgets, which the
  // owner and every viewer must agree on.
  explicit OwnerInSession(std::vector<std::string> widgetFields) : widgetFields_(std::move(widgetFields)) {}

  // Starts the per-host server and the session server; call before the
  // owner starts.
  void startServers() {
    ASSERT_TRUE(perHost.start());
    ASSERT_TRUE(session.start());
  }

  // Waits until the started owner has its number and path, and keeps the path.
  void takeOwnersPath() {
    path = field(stateWhen(owner,
                           [](const std::string& s) {
                             return !field(s, "path").empty() && field(s, "numbered") != "0";
                           }),
                 "path");
    ASSERT_FALSE(path.empty()) << "the owner has no path";
  }

  // The owner joins the session and shares its window.
  void joinAndShare() {
    announceSession(perHost.port, session.port);
    stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
    ASSERT_EQ(field(owner.command("share"), "share"), "5");
  }

  // The owner's user does these, one after the other.
  void edit(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) ASSERT_FALSE(owner.command(c).empty()) << c;
  }

  // The shared widgets' fields of a state line.
  std::string widgetsOf(const std::string& state) const { return fieldsOf(state, widgetFields_); }

  // The viewer's state once it has joined and shows what the owner shows
  // (and `alsoHolds`, when given, holds for it); its last state when that
  // did not come.
  std::string equalToOwner(DrivenProgram& viewer,
                           const std::function<bool(const std::string&)>& alsoHolds = nullptr) {
    const std::string want = widgetsOf(owner.command("state"));
    return stateWhen(viewer, [&](const std::string& s) {
      return field(s, "connected") == "13" && widgetsOf(s) == want && (!alsoHolds || alsoHolds(s));
    });
  }

  KeyServer perHost, session;
  DrivenProgram owner;
  std::string path;

 private:
  std::vector<std::string> widgetFields_;
};

}  // namespace norvtest

#endif
