// A viewer that joins late, and one that joins again after the session
// server was restarted, shows exactly what the owner shows, for every kind
// of widget, and runs an action of the owner only as often as the owner
// pressed it: owner and viewers are processes of the test window on real
// keyhubs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collab_env.h"

namespace {

// The state fields that show widgets; every copy must agree on them.
std::string widgetsOf(const std::string& state) {
  return fieldsOf(state, {"first", "second", "check", "choice", "radio", "list"});
}

// Edits of every widget kind. Each ends away from where it began, and the
// radio pair is flipped back and forth: a late copy that replays every
// stored value must still end on the owner's button.
const std::vector<std::string> kEditsBeforeSharing = {"type1 alpha", "check 1", "choice 2", "radio b", "radio a",
                                                      "list 2",      "doself"};
const std::vector<std::string> kEditsWhileShared = {"type1 beta", "type2 gamma", "check 0", "check 1",
                                                    "choice 3",   "radio b",     "radio a", "list 4"};
const std::vector<std::string> kEditsWhileTheServerIsDown = {"radio b", "type2 delta", "list 5", "check 0"};

// A session server, a per-host server and an owner copy, shared once
// edited.
struct Session {
  bool open(const std::vector<std::string>& editsWhileShared = kEditsWhileShared) {
    if (!perHost.start() || !server.start()) return false;
    if (!owner.start(windowArgs("owner", perHost.port)) || owner.waitFor("@@READY", 10000).empty()) return false;
    path = field(stateWhen(owner, [](const std::string& s) { return !field(s, "path").empty(); }), "path");
    edit(kEditsBeforeSharing);
    announceSession(perHost.port, server.port);
    stateWhen(owner, [](const std::string& s) { return field(s, "shareactive") == "1"; });
    if (field(owner.command("share"), "share") != "5") return false;
    edit(editsWhileShared);
    return !path.empty();
  }
  void edit(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) EXPECT_FALSE(owner.command(c).empty()) << c;
  }
  bool startViewer(DrivenProgram& viewer) {
    return viewer.start(windowArgs("viewer", perHost.port, path)) && !viewer.waitFor("@@READY", 10000).empty();
  }
  // The viewer's state once it is joined and equal to the owner.
  std::string equalToOwner(DrivenProgram& viewer) {
    const std::string want = widgetsOf(owner.command("state"));
    return stateWhen(viewer, [&](const std::string& s) {
      return field(s, "connected") == "13" && widgetsOf(s) == want;
    });
  }
  std::string connectedState(DrivenProgram& p, const char* status) {
    return field(stateWhen(p, [&](const std::string& s) { return field(s, "connected") == status; }), "connected");
  }
  KeyServer perHost, server;
  DrivenProgram owner;
  std::string path;
};

TEST(LateViewer, ShowsEveryWidgetAsTheOwnerDoesAndRunsTheStoredActionOnce) {
  Session s;
  ASSERT_TRUE(s.open());
  DrivenProgram viewer;
  ASSERT_TRUE(s.startViewer(viewer));
  const std::string v = s.equalToOwner(viewer);
  const std::string o = s.owner.command("state");
  EXPECT_EQ(widgetsOf(v), widgetsOf(o));
  EXPECT_EQ(field(o, "radio"), "a");
  EXPECT_EQ(field(v, "doself"), "1") << "the stored action runs once while catching up";
  EXPECT_EQ(field(o, "doself"), "1") << "nothing came back";
  EXPECT_TRUE(quitAll({&s.owner, &viewer}));
}

// Whether the viewer joins again before or after the owner shares again,
// it ends equal to the owner, without running the owner's earlier action
// again; a viewer that joins only after the restart runs it once.
TEST(LateViewer, AfterASessionServerRestartAndAReShareTheViewerEqualsTheOwnerAgain) {
  for (const bool ownerSharesFirst : {true, false}) {
    SCOPED_TRACE(ownerSharesFirst ? "the owner shares again first" : "the viewer joins again first");
    Session s;
    ASSERT_TRUE(s.open());
    DrivenProgram viewer;
    ASSERT_TRUE(s.startViewer(viewer));
    EXPECT_EQ(field(s.equalToOwner(viewer), "doself"), "1");

    // The server goes down and comes back empty; both copies have lost it.
    ASSERT_TRUE(s.server.restart());
    EXPECT_EQ(s.connectedState(s.owner, "14"), "14");
    EXPECT_EQ(s.connectedState(viewer, "14"), "14");
    s.edit(kEditsWhileTheServerIsDown);
    if (ownerSharesFirst) {
      ASSERT_EQ(field(s.owner.command("share"), "share"), "5");
      announceSession(s.perHost.port, s.server.port);
    } else {
      // The connection window joins the restarted session again: the viewer
      // joins an empty path and follows the owner's re-share as it comes.
      announceSession(s.perHost.port, s.server.port);
      EXPECT_EQ(s.connectedState(viewer, "13"), "13");
      ASSERT_EQ(field(s.owner.command("share"), "share"), "5");
    }
    const std::string v = s.equalToOwner(viewer);
    const std::string o = s.owner.command("state");
    EXPECT_EQ(widgetsOf(v), widgetsOf(o));
    EXPECT_EQ(field(o, "radio"), "b");
    // The action key comes before the widgets that changed while the
    // server was down, so it has been handled by now.
    EXPECT_EQ(field(v, "doself"), "1") << "the re-share ran the earlier action again";

    // A viewer that joins now runs the stored action once; both run the
    // owner's next press once.
    DrivenProgram second;
    ASSERT_TRUE(s.startViewer(second));
    const std::string w = s.equalToOwner(second);
    EXPECT_EQ(widgetsOf(w), widgetsOf(o));
    EXPECT_EQ(field(w, "doself"), "1");
    s.owner.command("doself");
    for (DrivenProgram* p : {&viewer, &second})
      EXPECT_EQ(field(stateWhen(*p, [](const std::string& st) { return field(st, "doself") == "2"; }), "doself"),
                "2");
    EXPECT_TRUE(quitAll({&s.owner, &viewer, &second}));
  }
}

// "Stop sharing" and "Share View" again while a viewer stays connected:
// what the owner changed meanwhile reaches the viewer and the session store
// (which also forgets the radio the owner cleared meanwhile, so a viewer
// that joins later shows the owner's), but an action runs in the viewer
// again only when the owner pressed it while not sharing.
TEST(LateViewer, ResharingWithoutARestartPassesOnTheEditsAndOnlyTheActionsMadeMeanwhile) {
  Session s;
  ASSERT_TRUE(s.open());
  DrivenProgram viewer;
  ASSERT_TRUE(s.startViewer(viewer));
  EXPECT_EQ(field(s.equalToOwner(viewer), "doself"), "1");
  s.edit({"radio b"});

  const struct {
    std::vector<std::string> whileNotSharing;
    const char* doself;  // the viewer's runs of the action so far
  } rounds[] = {
      {{}, "1"},
      {{"radio a", "type2 unshared", "list 1", "choice 1"}, "1"},
      {{"doself", "type1 pressed"}, "2"},
      {{"check 1"}, "2"},
  };
  int round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE("round " + std::to_string(++round));
    const std::string mark = "round" + std::to_string(round);
    const std::string v = reshareAround(s.owner, viewer, r.whileNotSharing, "type1 " + mark, "first", mark);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(widgetsOf(v), widgetsOf(s.owner.command("state")));
    EXPECT_EQ(field(v, "doself"), r.doself);
  }

  DrivenProgram late;
  ASSERT_TRUE(s.startViewer(late));
  const std::string l = s.equalToOwner(late);
  EXPECT_EQ(widgetsOf(l), widgetsOf(s.owner.command("state")));
  EXPECT_EQ(field(l, "radio"), "a");
  EXPECT_EQ(field(l, "doself"), "1");
  EXPECT_TRUE(quitAll({&s.owner, &viewer, &late}));
}

// A value that only a viewer in control ever set is the owner's state too:
// after a server restart the owner's re-share sends it, and a viewer that
// joins then shows it.
TEST(LateViewer, AfterARestartALateViewerShowsAlsoWhatOnlyAViewerInControlSet) {
  Session s;
  ASSERT_TRUE(s.open({}));
  DrivenProgram viewer;
  ASSERT_TRUE(s.startViewer(viewer));
  s.equalToOwner(viewer);
  s.owner.command("answer yes");
  viewer.command("control");
  ASSERT_EQ(field(stateWhen(viewer, [](const std::string& st) { return field(st, "control") == "1"; }), "control"),
            "1");
  viewer.command("type2 from the viewer");
  stateWhen(s.owner, [](const std::string& st) { return field(st, "second") == "from the viewer"; });

  viewer.send("quit");
  EXPECT_EQ(viewer.finish(10000), 0);
  ASSERT_TRUE(s.server.restart());
  EXPECT_EQ(s.connectedState(s.owner, "14"), "14");
  ASSERT_EQ(field(s.owner.command("share"), "share"), "5");
  announceSession(s.perHost.port, s.server.port);
  DrivenProgram late;
  ASSERT_TRUE(s.startViewer(late));
  const std::string l = s.equalToOwner(late);
  EXPECT_EQ(widgetsOf(l), widgetsOf(s.owner.command("state")));
  EXPECT_EQ(field(l, "second"), "from the viewer");
  EXPECT_TRUE(quitAll({&s.owner, &late}));
}

// A control message is an event too: sharing again, after "Stop sharing"
// or after the session server was restarted, does not repeat the owner's
// earlier grant (which would take control from the viewer holding it), but
// passes on an override made meanwhile.
TEST(LateViewer, SharingAgainRepeatsNoEarlierControlMessageButPassesOnAnOverrideMadeMeanwhile) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the session server restarts" : "the owner stops sharing");
    Session s;
    ASSERT_TRUE(s.open());
    DrivenProgram viewer;
    ASSERT_TRUE(s.startViewer(viewer));
    s.equalToOwner(viewer);
    // The owner's own control message first, then its grant.
    s.owner.command("control");
    EXPECT_FALSE(viewer.waitFor("@@MESSAGE The owner of this interface has taken back control", 10000).empty());
    s.owner.command("answer yes");
    viewer.command("control");
    ASSERT_EQ(field(stateWhen(viewer, [](const std::string& st) { return field(st, "control") == "1"; }), "control"),
              "1");

    const auto stopSharing = [&] {
      if (!restart) {
        EXPECT_EQ(field(s.owner.command("share"), "share"), "6");
        return;
      }
      ASSERT_TRUE(s.server.restart());
      EXPECT_EQ(s.connectedState(s.owner, "14"), "14");
      EXPECT_EQ(s.connectedState(viewer, "14"), "14");
    };
    // The viewer joins the restarted server first, so that it hears the
    // re-share as it comes (a catch-up answers no stored control message).
    const auto shareAgain = [&] {
      if (restart) {
        announceSession(s.perHost.port, s.server.port);
        EXPECT_EQ(s.connectedState(viewer, "13"), "13");
      }
      EXPECT_EQ(field(s.owner.command("share"), "share"), "5");
    };

    stopSharing();
    shareAgain();
    s.edit({"type2 after"});
    std::string v = stateWhen(viewer, [](const std::string& st) { return field(st, "second") == "after"; });
    EXPECT_EQ(field(v, "second"), "after");
    EXPECT_EQ(field(v, "control"), "1") << "sharing again passed the old grant on again";
    EXPECT_EQ(viewer.log().find("passed the control"), std::string::npos);

    stopSharing();
    EXPECT_EQ(field(s.owner.command("control"), "control"), "1");
    shareAgain();
    EXPECT_FALSE(viewer.waitFor("@@MESSAGE The owner of this interface has taken back control", 10000).empty());
    v = stateWhen(viewer, [](const std::string& st) { return field(st, "control") == "2"; });
    EXPECT_EQ(field(v, "control"), "2");
    EXPECT_TRUE(quitAll({&s.owner, &viewer}));
  }
}

// After a session server restart every copy agrees on who holds control.
// The holder of the token runs on a host of its own, so that the test says
// when it joins again: before the owner shares again (it hears the owner's
// override as it comes), or after (its catch-up finds the override stored,
// also when another viewer heard it first). It gives the token up then, and
// keeps it when the owner made no override.
TEST(LateViewer, AfterARestartTheViewerThatHeldControlAgreesWithTheOwnerWhoHoldsIt) {
  const struct {
    const char* name;
    bool override;          // the owner takes control back while the server is down
    bool holderJoinsFirst;  // ... the holder joins again before the owner shares
    bool idleViewer;        // a viewer without the token joins again before the owner shares
    const char* holderControl;
    const char* ownerControl;
  } rows[] = {
      {"override; the holder joins again after the owner shared", true, false, false, "2", "1"},
      {"override; the holder joins again first", true, true, false, "2", "1"},
      {"override; another viewer hears it first, the holder joins after", true, false, true, "2", "1"},
      {"no override: the holder keeps the token", false, false, false, "1", "2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Session s;
    ASSERT_TRUE(s.open({}));
    KeyServer holderHost;
    ASSERT_TRUE(holderHost.start());
    announceSession(holderHost.port, s.server.port);
    DrivenProgram holder, idle;
    ASSERT_TRUE(holder.start(windowArgs("viewer", holderHost.port, s.path)));
    ASSERT_FALSE(holder.waitFor("@@READY", 10000).empty());
    s.equalToOwner(holder);
    if (r.idleViewer) {
      ASSERT_TRUE(s.startViewer(idle));
      s.equalToOwner(idle);
    }
    s.owner.command("answer yes");
    holder.command("control");
    ASSERT_EQ(field(stateWhen(holder, [](const std::string& st) { return field(st, "control") == "1"; }), "control"),
              "1");
    ASSERT_EQ(field(stateWhen(s.owner, [](const std::string& st) { return field(st, "control") == "2"; }), "control"),
              "2");

    ASSERT_TRUE(s.server.restart());
    // Every copy has seen the server go before any is told to join again:
    // on a loaded machine a copy may notice the loss only after the news.
    for (DrivenProgram* p : {&s.owner, &holder, &idle}) {
      if (p == &idle && !r.idleViewer) continue;
      EXPECT_EQ(s.connectedState(*p, "14"), "14");
    }
    if (r.override) {
      EXPECT_EQ(field(s.owner.command("control"), "control"), "1");
    }
    if (r.holderJoinsFirst) {
      announceSession(holderHost.port, s.server.port);
      EXPECT_EQ(s.connectedState(holder, "13"), "13");
    }
    if (r.idleViewer) {
      announceSession(s.perHost.port, s.server.port);
      EXPECT_EQ(s.connectedState(idle, "13"), "13");
    }
    ASSERT_EQ(field(s.owner.command("share"), "share"), "5");
    announceSession(s.perHost.port, s.server.port);
    announceSession(holderHost.port, s.server.port);
    s.owner.command("type2 after the restart");
    for (DrivenProgram* p : {&holder, &idle}) {
      if (p == &idle && !r.idleViewer) continue;
      const std::string v =
          stateWhen(*p, [](const std::string& st) { return field(st, "second") == "after the restart"; });
      ASSERT_EQ(field(v, "second"), "after the restart");
      EXPECT_EQ(field(v, "control"), p == &holder ? r.holderControl : "2");
      EXPECT_EQ(field(v, "waiting"), "0");
    }
    EXPECT_EQ(field(s.owner.command("state"), "control"), r.ownerControl);
    std::vector<DrivenProgram*> all = {&s.owner, &holder};
    if (r.idleViewer) all.push_back(&idle);
    EXPECT_TRUE(quitAll(all));
    // The holder's user was told.
    EXPECT_EQ(holder.log().find("@@MESSAGE The owner of this interface has taken back control") != std::string::npos,
              r.override);
  }
}

}  // namespace
