// The performance monitor with the real visualiser (plovadir): a late
// viewer, and a viewer that joins again after the session server was
// restarted, shows what the owner shows and starts the visualiser exactly
// as often as the owner's state implies (once for a stored Visualize while
// catching up, never again for the same one, nor when the owner stops and
// resumes sharing); a log file name the owner's user typed runs there, and
// the same name received is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norv_owner_in_session.h"
#include "perfmon_env.h"

namespace {

using namespace perfmontest;

class LatePerfmonViewer : public norvtest::OwnerInSession {
 protected:
  // The state fields that show widgets.
  LatePerfmonViewer() : OwnerInSession({"host", "port", "log", "size", "x", "y", "z", "color"}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startServers());
    ASSERT_TRUE(ownerTree.make());
    ownerTree.useRealVisualiser();
    ASSERT_TRUE(owner.start(args("owner", ownerTree)));
    ASSERT_FALSE(owner.waitFor("@@READY", 10000).empty());
    ASSERT_NO_FATAL_FAILURE(takeOwnersPath());
    ASSERT_NO_FATAL_FAILURE(joinAndShare());
  }

  std::vector<std::string> args(const char* role, const Tree& tree) const {
    std::vector<std::string> a = {PERFMON_DRIVEN, "--role", role, "--hostport", std::to_string(perHost.port),
                                  "--home", tree.home, "--workdir", tree.work};
    if (std::string(role) == "viewer") a.insert(a.end(), {"--path", path});
    return a;
  }

  bool startViewer(DrivenProgram& viewer, Tree& tree) {
    if (!tree.make()) return false;
    tree.useRealVisualiser();
    return viewer.start(args("viewer", tree)) && !viewer.waitFor("@@READY", 10000).empty();
  }

  // Every visualiser `p` started has ended and recorded its run: how many.
  static std::string finishedRuns(DrivenProgram& p) {
    return field(stateWhen(p, [](const std::string& s) { return field(s, "running") == "0"; }), "runs");
  }

  Tree ownerTree;
};

TEST_F(LatePerfmonViewer, ShowsTheOwnersFieldsAndRunsTheStoredVisualizeOnceAfterJoiningAndAfterARestart) {
  edit({"host perf.example", "port 9700", "log flows.log", "size 64", "x 0", "y 2", "z 1", "color 3", "visualize",
        "y 4", "log second.log", "visualize", "x 1"});
  EXPECT_EQ(finishedRuns(owner), "2");

  Tree viewerTree;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerTree));
  std::string v = equalToOwner(viewer);
  EXPECT_EQ(widgetsOf(v), widgetsOf(owner.command("state")));
  EXPECT_EQ(finishedRuns(viewer), "1");
  std::vector<std::string> shown = viewerTree.visualiserOutputs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("LOG_FILE=second.log\n"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("status=0"), std::string::npos) << shown[0];

  // The server comes back empty; the owner edits meanwhile, shares again,
  // and the viewer joins again: the fields follow, the Visualize it ran
  // already does not run again.
  ASSERT_TRUE(session.restart());
  stateWhen(owner, [](const std::string& s) { return field(s, "connected") == "14"; });
  stateWhen(viewer, [](const std::string& s) { return field(s, "connected") == "14"; });
  edit({"z 0", "log third.log", "color 1"});
  ASSERT_EQ(field(owner.command("share"), "share"), "5");
  announceSession(perHost.port, session.port);
  v = equalToOwner(viewer);
  EXPECT_EQ(widgetsOf(v), widgetsOf(owner.command("state")));

  // A viewer that joins only now runs the stored Visualize once.
  Tree secondTree;
  DrivenProgram second;
  ASSERT_TRUE(startViewer(second, secondTree));
  EXPECT_EQ(widgetsOf(equalToOwner(second)), widgetsOf(owner.command("state")));

  EXPECT_TRUE(controlBarrier(owner, {&viewer, &second}));
  EXPECT_EQ(finishedRuns(owner), "2");
  EXPECT_EQ(finishedRuns(viewer), "1") << "the re-share ran the old Visualize again";
  EXPECT_EQ(finishedRuns(second), "1");
  shown = secondTree.visualiserOutputs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("LOG_FILE=third.log\n"), std::string::npos) << shown[0];
  EXPECT_TRUE(quitAll({&owner, &viewer, &second}));
}

// "Stop sharing" and "Share View" again while a viewer stays connected: the
// fields edited meanwhile reach it, and it starts one more visualiser only
// for a Visualize that the owner pressed meanwhile.
TEST_F(LatePerfmonViewer, ResharingWithoutARestartStartsTheVisualiserOnlyForAVisualizeMadeMeanwhile) {
  edit({"log flows.log", "visualize"});
  Tree viewerTree;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerTree));
  equalToOwner(viewer);
  EXPECT_EQ(finishedRuns(viewer), "1");

  const struct {
    std::vector<std::string> whileNotSharing;
    const char* runs;  // the viewer's visualiser runs so far
  } rounds[] = {
      {{}, "1"},
      {{"size 32", "y 0"}, "1"},
      {{"log later.log", "visualize"}, "2"},
      {{"x 2"}, "2"},
  };
  int round = 0;
  for (const auto& r : rounds) {
    SCOPED_TRACE("round " + std::to_string(++round));
    const std::string mark = std::to_string(9700 + round);
    const std::string v = reshareAround(owner, viewer, r.whileNotSharing, "port " + mark, "port", mark);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(widgetsOf(v), widgetsOf(owner.command("state")));
    EXPECT_EQ(finishedRuns(viewer), r.runs);
  }
  EXPECT_EQ(finishedRuns(owner), "2");
  bool sawLater = false;
  for (const std::string& shown : viewerTree.visualiserOutputs())
    sawLater = sawLater || shown.find("LOG_FILE=later.log\n") != std::string::npos;
  EXPECT_TRUE(sawLater) << "the Visualize made while not sharing ran with the fields of that moment";
  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

TEST_F(LatePerfmonViewer, ALogNameTypedHereStartsTheVisualiserAndTheSameNameReceivedIsRefused) {
  Tree viewerTree;
  DrivenProgram viewer;
  ASSERT_TRUE(startViewer(viewer, viewerTree));
  equalToOwner(viewer);

  edit({"log results.txt", "visualize"});
  EXPECT_EQ(finishedRuns(owner), "1");
  EXPECT_NE(readFile(ownerTree.work + "/" + P::CONFIG_FILE).find("\nLOG_FILE results.txt\n"), std::string::npos);
  const std::vector<std::string> shown = ownerTree.visualiserOutputs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("LOG_FILE=results.txt\n"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("status=0"), std::string::npos) << shown[0];

  EXPECT_FALSE(viewer.waitFor("@@MESSAGE The log file name \"results.txt\" came from another copy and was refused", 10000).empty());
  const std::string v = viewer.command("state");
  EXPECT_EQ(field(v, "log"), "results.txt");
  EXPECT_EQ(field(v, "config"), "<absent>");
  EXPECT_EQ(finishedRuns(viewer), "0");
  EXPECT_TRUE(quitAll({&owner, &viewer}));
}

}  // namespace
