#ifndef RUNSCRIBE_SCRIBE_PLOT_H
#define RUNSCRIBE_SCRIBE_PLOT_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class Fl_Double_Window;
class Fl_Widget;
class ScribePlotArea;

// The logger's live plot: a window of its own that draws the points of the
// running test, seconds since the first result against the value (for a
// bandwidth test, Mbit/s), with labelled axes. The window that started the
// test shows and hides it (Show Graph); a user may also close it (its close
// button, or Escape), which hides it too (closedByUser() says so once), and
// the next "show" brings it back. It opens beside the window of the process
// that started the logger (the test window), so that the window's Start and
// Kill stay in sight, and it shows how long the test has run.
class ScribePlot {
 public:
  // A plot on the X display named by DISPLAY, not yet shown; null, with the
  // reason in `why`, when no display can be opened (the logger then only
  // prints its points). `starter`: the process whose window the plot opens
  // beside.
  static std::unique_ptr<ScribePlot> open(std::string& why, pid_t starter);
  ~ScribePlot();
  ScribePlot(const ScribePlot&) = delete;
  ScribePlot& operator=(const ScribePlot&) = delete;

  // A new test: its points replace the earlier ones. The vertical axis is
  // named `quantity`, its values are in `unit` (none when empty).
  void startTest(const std::string& title, const std::string& quantity, const std::string& unit);
  void addPoint(double seconds, double value);
  // One line under the title: where the points are logged, whether the test
  // daemon is still there.
  void setNote(const std::string& note);
  // The test runs from now: the plot counts the seconds. `eachPoint` says
  // what one point takes (shown under the title; empty for none).
  void running(const std::string& eachPoint);
  // The test has ended (killed, refused, stopped): the count stops.
  void ended();
  void show(bool shown);
  // True once after the user has closed the plot (it is hidden then).
  bool closedByUser();
  // Serves the display (drawing, the user's clicks) for up to `seconds`;
  // returns at once when there was something to do.
  void serve(double seconds);

 private:
  explicit ScribePlot(pid_t starter);
  static void tick(void* plot);
  static void closeRequested(Fl_Widget* window, void* plot);
  void refresh();
  void placeBesideStarter();

  std::unique_ptr<Fl_Double_Window> window_;
  ScribePlotArea* area_ = nullptr;  // owned by window_
  // What the window's label and icon label point to.
  std::string windowTitle_ = "Norv results";
  std::string iconTitle_;
  pid_t starter_;
  bool placed_ = false;
  bool running_ = false;
  bool closedByUser_ = false;
  std::chrono::steady_clock::time_point startedAt_;
};

#endif
