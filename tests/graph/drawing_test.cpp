// The drawing arithmetic of the graph: zoom, the sliding window and its
// origin, events placed on the curve, the mouse-over texts, and values that
// cannot be drawn.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph_env.h"
#include "vec2.h"
// After GoogleTest: Xlib defines macros that its names collide with.
#include <FL/x.H>

namespace graphtest {
namespace {

using DrawingTest = GraphTest;

struct Pt {
  double x, y;
};

void addPoints(const std::vector<Pt>& points) {
  for (const Pt& p : points) g::addPoint(p.x, p.y);
}

TEST(CVec2Test, HoldsTwoValuesThroughEveryWayOfSettingThem) {
  CVec2 zero;
  EXPECT_EQ(zero[0], 0.0);
  EXPECT_EQ(zero[1], 0.0);
  CVec2 p(1.5, -2.5);
  CVec2 copy(p);
  EXPECT_EQ(copy[0], 1.5);
  EXPECT_EQ(copy[1], -2.5);
  CVec2 assigned;
  CVec2& self = (assigned = p);
  EXPECT_EQ(&self, &assigned);
  EXPECT_EQ(assigned[1], -2.5);
  EXPECT_EQ(&zero.set(3, 4), &zero);
  zero[0] = 7;
  EXPECT_EQ(zero[0], 7.0);
  EXPECT_EQ(zero[1], 4.0);
}

TEST_F(DrawingTest, AttachingStartsAtTheOriginWithTheDrawingAreaAsView) {
  EXPECT_EQ(g::xmin, 0);
  EXPECT_EQ(g::xmax, 290);
  EXPECT_EQ(g::ymin, 0);
  EXPECT_EQ(g::ymax, 220);
  EXPECT_EQ(origin(), "0, 0");
  ASSERT_NE(g::glWindow, nullptr);
  EXPECT_EQ(g::glWindow->parent(), view->glBox);
  EXPECT_EQ(view->mainGroup->resizable(), g::glWindow);
  EXPECT_EQ(view->glBoxDisplayCB, &g::requestFrame);
}

TEST_F(DrawingTest, ZoomFactorsFollowTheScaleSliders) {
  struct Case {
    double slider, factor;
  } cases[] = {{-10, 0.1}, {-2, 0.5}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {10, 10}, {-0.5, 1}, {-2.7, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    view->scaleX->value(c.slider);
    view->scaleY->value(c.slider);
    g::updateScale();
    EXPECT_DOUBLE_EQ(g::scaleXFactor, c.factor);
    EXPECT_DOUBLE_EQ(g::scaleYFactor, c.factor);
  }
}

TEST_F(DrawingTest, NewPointsSlideTheWindowOntoThemselves) {
  struct Case {
    const char* what;
    std::vector<Pt> points;
    std::string origin;
    double xmin, ymin;       // after the slide
    double frameX, frameY;   // after the next frame's updateOrigin
  } cases[] = {
      {"first point never moves", {{250, 100}}, "0, 0", 0, 0, 0, 0},
      {"second point beyond the right edge", {{0, 0}, {75, 10}}, "2, 0", 10, 0, 8, 0},
      {"points exactly on xmax and ymax", {{0, 0}, {72.5, 55}}, "0, 0", 0, 0, 0, 0},
      {"point below the bottom", {{0, 0}, {1, -2.5}}, "0, -2", 0, -10, 0, -8},
      {"point above the top", {{0, 0}, {1, 60}}, "0, 5", 0, 20, 0, 20},
      {"back before the left edge", {{0, 0}, {100, 10}, {20, 10}}, "20, 0", 80, 0, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDrawing();
    g::attachGraphWindow(*view);
    addPoints(c.points);
    EXPECT_EQ(origin(), c.origin);
    EXPECT_DOUBLE_EQ(g::xmin, c.xmin);
    EXPECT_DOUBLE_EQ(g::xmax, c.xmin + 290);
    EXPECT_DOUBLE_EQ(g::ymin, c.ymin);
    EXPECT_DOUBLE_EQ(g::ymax, c.ymin + 220);
    g::updateOrigin();
    EXPECT_DOUBLE_EQ(g::xmin, c.frameX);
    EXPECT_DOUBLE_EQ(g::ymin, c.frameY);
    EXPECT_EQ(g::pointList.size(), c.points.size());
  }
}

TEST_F(DrawingTest, EventsSitOnTheCurveOrStandAsLinesOffIt) {
  struct Case {
    const char* what;
    std::vector<Pt> points;
    double t;
    double outX, outY;
    int notOnGraph;
  } cases[] = {
      {"no point: a line to height 0", {}, 10, 40, 0, 1},
      {"after the last point: up to its height", {{0, 5}, {10, 10}}, 15, 60, 40, 1},
      {"exactly at the last point", {{0, 5}, {10, 10}}, 10, 40, 40, 1},
      {"between two points: interpolated", {{0, 5}, {10, 10}}, 4, 16, 28, 0},
      {"at an inner point's time: its height", {{0, 5}, {10, 10}, {20, 2}}, 10, 40, 40, 0},
      {"before every point: up to the first one", {{10, 6}, {20, 8}}, 5, 20, 24, 1},
      {"two points at one time", {{0, 1}, {10, 5}, {10, 7}, {20, 9}}, 10, 40, 28, 0},
      {"equal values", {{0, 3}, {10, 3}}, 5, 20, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDrawing();
    addPoints(c.points);
    double outX = -1, outY = -1;
    int notOnGraph = -1;
    g::getEventPoint(c.t, outX, outY, notOnGraph);
    EXPECT_DOUBLE_EQ(outX, c.outX);
    EXPECT_DOUBLE_EQ(outY, c.outY);
    EXPECT_EQ(notOnGraph, c.notOnGraph);
  }
}

TEST_F(DrawingTest, AnEventAfterTheLastPointJoinsTheCurveWhenALaterPointComes) {
  addPoints({{0, 5}, {10, 10}});
  double outX, outY;
  int notOnGraph;
  g::getEventPoint(15, outX, outY, notOnGraph);
  EXPECT_EQ(notOnGraph, 1);
  g::addPoint(20, 20);
  g::getEventPoint(15, outX, outY, notOnGraph);
  EXPECT_EQ(notOnGraph, 0);
  EXPECT_DOUBLE_EQ(outY, 60);
}

TEST_F(DrawingTest, ZoomScalesDistancesButNotTheMouseTolerance) {
  addPoints({{10, 5}});
  struct Case {
    double zoom, outX;
  } cases[] = {{2, 80}, {1, 40}, {-2, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    view->scaleX->value(c.zoom);
    g::updateScale();
    double outX, outY;
    int notOnGraph;
    g::getEventPoint(10, outX, outY, notOnGraph);
    EXPECT_DOUBLE_EQ(outX, c.outX);
  }
  // At zoom 2 the point stands at drawing x 80: 3 units off still finds it,
  // 4 does not.
  view->scaleX->value(2);
  g::updateScale();
  const int y = 220 - 20;
  g::displayGraphInfo(84, y);
  EXPECT_EQ(info(), "");
  g::displayGraphInfo(83, y);
  EXPECT_EQ(info(), "\nTime (sec) = 10.0, Bandwidth (% increase) = 5.0");
}

TEST_F(DrawingTest, MouseOverShowsThePointOrTheEventUnderThePointer) {
  addPoints({{10.0, 11.7}, {30, 11.7}});
  // The point (10, 11.7) stands at drawing (40, 46.8).
  g::displayGraphInfo(40, 220 - 46);
  EXPECT_EQ(info(), "\nTime (sec) = 10.0, Bandwidth (% increase) = 11.7");
  // Nothing under the pointer keeps the text.
  g::displayGraphInfo(200, 10);
  EXPECT_EQ(info(), "\nTime (sec) = 10.0, Bandwidth (% increase) = 11.7");

  // An event one unit beside the point wins over it.
  g::addEvent(10.25, "link %s%n flapped");
  g::displayGraphInfo(40, 220 - 46);
  EXPECT_EQ(info(), "\nTime (sec) = 10.250000, Description = link %s%n flapped");

  // An event after the last point is a line: found at any height.
  g::addEvent(50, nullptr);
  g::displayGraphInfo(200, 5);
  EXPECT_EQ(info(), "\nTime (sec) = 50.000000, Description = No Description of event");

  // A text beyond the box's buffer is cut, never overrun.
  resetDrawing();
  g::addEvent(10, std::string(2000, 'x').c_str());
  g::displayGraphInfo(40, 220);
  EXPECT_EQ(info().size(), 1023u);
}

TEST_F(DrawingTest, MouseOverFollowsAResizedGlWindow) {
  addPoints({{10, 10}});  // drawing (40, 40)
  g::reshape(580, 440);   // twice the drawing area
  g::displayGraphInfo(80, 440 - 80);
  EXPECT_EQ(info(), "\nTime (sec) = 10.0, Bandwidth (% increase) = 10.0");
}

TEST_F(DrawingTest, DescriptionsAreCopiedOutByIndex) {
  g::addEvent(1, "first");
  g::addEvent(2, nullptr);
  char* out = nullptr;
  g::getDescript(1, out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "No Description of event");
  delete[] out;
  g::getDescript(2, out);
  EXPECT_EQ(out, nullptr);
  g::getDescript(-1, out);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DrawingTest, ValuesThatCannotBeDrawnAreRefusedAndHugeOnesBreakNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  addPoints({{0, 0}, {10, 10}});
  addPoints({{nan, 1}, {20, nan}, {inf, 1}, {30, -inf}});
  g::addEvent(nan, "never");
  EXPECT_EQ(g::pointList.size(), 2u);
  EXPECT_TRUE(g::eventList.empty());
  EXPECT_EQ(origin(), "0, 0");

  // Far beyond the int range of the origin: the origin stops at its limit
  // and every later step stays defined (the sanitizer build checks).
  addPoints({{1e300, 1e300}, {-1e300, -1e300}});
  EXPECT_EQ(g::pointList.size(), 4u);
  g::updateOrigin();
  EXPECT_TRUE(std::isfinite(g::xmin));
  double outX, outY;
  int notOnGraph;
  g::getEventPoint(5e299, outX, outY, notOnGraph);
  g::displayGraphInfo(10, 10);
  view->scaleX->value(10);
  g::updateScale();
  g::addPoint(1e308, 1);  // its drawing position overflows
  EXPECT_EQ(g::pointList.size(), 5u);
  // Sliding on from the origin's limit keeps it there.
  view->originX = std::numeric_limits<int>::max();
  view->slideX->value(1);
  view->slideX->do_callback();
  EXPECT_EQ(view->originX, std::numeric_limits<int>::max());
}

TEST_F(DrawingTest, AFontThatCannotBeLoadedLeavesTheNumbersOut) {
  fl_open_display();
  g::fontbase = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(g::LoadTextFont(fl_display, "no-such-font-here"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: failed to load font \"no-such-font-here\"\n");
  EXPECT_EQ(g::fontbase, 0u);
  g::DrawText("12");  // nothing to draw with, and no list is called
}

TEST_F(DrawingTest, AnnouncedEventsAreTakenOnceAfterTheTimeOrigin) {
  g::startTimeSource = [] { return 1000.0; };
  auto announce = [&](double t, const char* text) {
    std::string s(text);
    char* owned = new char[s.size() + 1];
    std::copy(s.c_str(), s.c_str() + s.size() + 1, owned);
    view->announceEvent(t, owned, Norv_sharedInterface_c::LOCAL_EVENT);
  };
  g::checkForNewEvents();
  EXPECT_TRUE(g::eventList.empty()) << "no announcement yet";
  announce(1000, "at the origin");
  EXPECT_TRUE(g::eventList.empty());
  announce(1012.5, "link down");
  g::checkForNewEvents();
  g::checkForNewEvents();
  ASSERT_EQ(g::eventList.size(), 1u);
  EXPECT_DOUBLE_EQ(g::eventList.front()[0], 12.5);
  EXPECT_EQ(g::eventDescripts.front(), "link down");
  // Each announcement is taken when it arrives, so two in a row both count.
  announce(1020, "one");
  announce(1021, "two");
  EXPECT_EQ(g::eventDescripts.back(), "two");
  EXPECT_EQ(g::eventList.size(), 3u);

  // Without a source the clock at the first frame is the origin, kept.
  resetDrawing();
  g::checkForNewEvents();
  const double first = g::beginTime;
  EXPECT_EQ(g::started, 1);
  EXPECT_GT(first, 0);
  g::checkForNewEvents();
  EXPECT_EQ(g::beginTime, first);
}

}  // namespace
}  // namespace graphtest
