#ifndef NORV_GRAPH_ENV_H
#define NORV_GRAPH_ENV_H

// Shared pieces of the graph tests: a per-host keyhub (the graph view
// connects to it at construction), a fresh graph view with its GL window per test, and the drawing state reset between
// tests.

#include <FL/Fl.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Window.H>
#include <FL/glut.H>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Norv_graphWindow_c.h"
#include "Norv_internalControl_c.h"
#include "TESSRAtest_hooks.h"
#include "norv_event_loop.h"
#include "norv_keyhub_fixture.h"

namespace graphtest {

namespace g = norvgraph;

using norvtest::pumpUntil;

inline void resetDrawing() {
  g::pointList.clear();
  g::eventList.clear();
  g::eventDescripts.clear();
  g::scaleXFactor = g::scaleYFactor = 1.0;
  g::beginTime = g::lastEventTime = 0;
  g::started = 0;
  g::startTimeSource = nullptr;
  g::windowUp = 0;
}

class GraphTest : public ::testing::Test {
 protected:
  // A keyhub of its own per test: the per-host store keeps the last event,
  // which a new client would otherwise be handed at its start.
  void SetUp() override {
    ASSERT_TRUE(hub.start()) << hub.error();
    TESSRAtest_mapPort(Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, hub.port());
    resetDrawing();
    view = std::make_unique<Norv_graphWindow_c>();
    view->createWindow();
    g::attachGraphWindow(*view);
  }
  void TearDown() override {
    view.reset();
    resetDrawing();
    TESSRAtest_clearAll();
    hub.stop();
  }
  std::string origin() const { return view->_origin->value(); }
  std::string info() const { return view->graphInfo->value(); }

  norvtest::KeyhubProcess hub;
  std::unique_ptr<Norv_graphWindow_c> view;
};

}  // namespace graphtest

#endif
