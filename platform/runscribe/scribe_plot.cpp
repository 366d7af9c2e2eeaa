#include "scribe_plot.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 396;
// Room around the plotting area for the tick labels and the axis names;
// above it, the title and the lines under it, as many as their words take.
constexpr int kLeft = 78;
constexpr int kRight = 24;
constexpr int kTop = 68;
constexpr int kBottom = 56;
// The texts above the plotting area: their margin, and the gap below them.
constexpr int kTextMargin = 10;
constexpr int kTextGap = 8;
constexpr int kHeadingSize = 14;
constexpr int kLineSize = 12;
// Between the plot and the window it opens beside.
constexpr int kGap = 8;
// The titles of the windows that start a logger: the one to open beside
// when the starting process shows several.
const char* const kTestWindowTitles[] = {"Bandwidth Test", "Remote Bandwidth Test", "Norv Config or Add a Test"};
constexpr int kTicks = 5;
constexpr Fl_Color kSeries = FL_BLUE;
constexpr char kTimeAxis[] = "Seconds since the first result (s)";

// The smallest of 1, 2 or 5 times a power of ten that is at least `range /
// ticks`, so that ticks fall on round numbers.
double tickStep(double range, int ticks) {
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

// The axis end: a whole number of steps at or above the largest value.
double axisEnd(double largest, int ticks, double& step) {
  const double top = largest > 0 ? largest : 1.0;
  step = tickStep(top, ticks);
  return std::ceil(top / step - 1e-9) * step;
}

// "12 s", "1 min 05 s", "2 h 03 min".
std::string lasting(long seconds) {
  char text[48];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%ld s", seconds);
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%ld min %02ld s", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%ld h %02ld min", seconds / 3600, seconds % 3600 / 60);
  return text;
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// Where a plot of w x h goes beside `window` on a screen of screenW x
// screenH: to its right, else to its left, else below, else above; when
// none has room, the corner of the screen farthest from the window.
Box besideWindow(const Box& window, int w, int h, int screenW, int screenH) {
  const int top = std::max(0, std::min(window.y, screenH - h));
  const int left = std::max(0, std::min(window.x, screenW - w));
  const Box choices[] = {{window.x + window.w + kGap, top, w, h},
                         {window.x - kGap - w, top, w, h},
                         {left, window.y + window.h + kGap, w, h},
                         {left, window.y - kGap - h, w, h}};
  for (const Box& b : choices)
    if (b.x >= 0 && b.y >= 0 && b.x + b.w <= screenW && b.y + b.h <= screenH) return b;
  const bool windowOnLeft = window.x + window.w / 2 < screenW / 2;
  const bool windowOnTop = window.y + window.h / 2 < screenH / 2;
  return {windowOnLeft ? std::max(0, screenW - w) : 0, windowOnTop ? std::max(0, screenH - h) : 0, w, h};
}

// The items of a 32-bit property of `type` on `window`, at most `most` of
// them; none when the window does not have it.
std::vector<unsigned long> longProperty(Display* display, Window window, Atom property, Atom type, long most) {
  Atom actualType = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, most, False, type, &actualType, &format, &items, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* list = reinterpret_cast<unsigned long*>(data);
    values.assign(list, list + items);
  }
  if (data) XFree(data);
  return values;
}

long cardinalProperty(Display* display, Window window, Atom property) {
  const std::vector<unsigned long> values = longProperty(display, window, property, XA_CARDINAL, 1);
  return values.size() == 1 ? static_cast<long>(values[0]) : -1;
}

// The top-level windows of the display: the window manager's list of its
// clients when it keeps one, else the children of the root.
std::vector<Window> topLevelWindows(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  std::vector<Window> windows = longProperty(display, root, clientList, XA_WINDOW, 4096);
  if (windows.empty()) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &n)) windows.assign(children, children + n);
    if (children) XFree(children);
  }
  return windows;
}

bool isTestWindowTitle(const char* title) {
  for (const char* known : kTestWindowTitles)
    if (std::strcmp(title, known) == 0) return true;
  return false;
}

// Other programs' windows come and go while the search looks at them (a
// logger that ends takes its plot away): one destroyed between being
// listed and being asked about is not the one sought. Without this, Xlib's
// default handler would end the logger on that BadWindow. Only while the
// object lives; the handler before it is back afterwards.
class VanishedWindowsSkipped {
 public:
  explicit VanishedWindowsSkipped(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(skip);
  }
  ~VanishedWindowsSkipped() {
    // Errors of the search still queued are taken while skipped.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  VanishedWindowsSkipped(const VanishedWindowsSkipped&) = delete;
  VanishedWindowsSkipped& operator=(const VanishedWindowsSkipped&) = delete;

 private:
  static int skip(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return previous_ ? previous_(display, error) : 0;
  }
  Display* display_;
  static XErrorHandler previous_;
};
XErrorHandler VanishedWindowsSkipped::previous_ = nullptr;

// The shown window of process `pid`, a test window among them when it has
// several; false when it shows none.
bool windowOfProcess(Display* display, pid_t pid, Box& box) {
  const VanishedWindowsSkipped skipped(display);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(display);
  bool found = false;
  for (Window w : topLevelWindows(display)) {
    XWindowAttributes a;
    if (cardinalProperty(display, w, pidAtom) != pid || !XGetWindowAttributes(display, w, &a) ||
        a.map_state != IsViewable)
      continue;
    char* title = nullptr;
    const bool isTestWindow = XFetchName(display, w, &title) && title && isTestWindowTitle(title);
    if (title) XFree(title);
    if (found && !isTestWindow) continue;
    Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child)) continue;
    box = {x, y, a.width, a.height};
    found = true;
    if (isTestWindow) break;
  }
  return found;
}

std::string number(double v, double step) {
  char text[32];
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// The drawing: title, note, axes with ticks and names, and the series as a
// line through dots.
class ScribePlotArea : public Fl_Widget {
 public:
  ScribePlotArea(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_color(FL_WHITE);
    fl_rectf(x(), y(), w(), h());
    top_ = std::max(y() + kTop, drawHeading() + kTextGap);
    double xStep = 1, yStep = 1;
    const double xEnd = axisEnd(largest(&Point::x), kTicks, xStep);
    const double yEnd = axisEnd(largest(&Point::y) * 1.05, kTicks, yStep);
    drawAxes(xEnd, xStep, yEnd, yStep);
    drawSeries(xEnd, yEnd);
    fl_pop_clip();
  }

  struct Point {
    double x, y;
  };
  std::vector<Point> points;
  std::string title, note, quantity = "Value", unit;
  // "running for 12 s", "ended after 1 min 05 s"; and what one point takes.
  std::string progress, eachPoint;
  // The test no longer runs: no result is awaited.
  bool ended = false;

  // The title line: the test, how long it has run, its results so far.
  std::string heading() const {
    std::string text = title + ": " + (progress.empty() ? "" : progress + ", ");
    if (points.empty()) return text + (ended ? "no result" : "waiting for the first result");
    char last[96];
    std::snprintf(last, sizeof last, "%zu result%s, last %.6g %s", points.size(), points.size() == 1 ? "" : "s",
                  points.back().y, unit.c_str());
    return text + last;
  }

 private:
  int left() const { return x() + kLeft; }
  int right() const { return x() + w() - kRight; }
  int top() const { return top_; }
  int bottom() const { return y() + h() - kBottom; }

  int top_ = kTop;

  double largest(double Point::*field) const {
    double m = 0;
    for (const Point& p : points) m = std::max(m, p.*field);
    return m;
  }

  // The title line, what one point takes and the note, each whole, over
  // as many lines as it needs; returns the bottom of the last.
  int drawHeading() {
    fl_color(FL_BLACK);
    int line = drawWrapped(heading(), FL_HELVETICA_BOLD, kHeadingSize, y() + 8) + 2;
    fl_color(FL_DARK3);
    for (const std::string* text : {&eachPoint, &note})
      if (!text->empty()) line = drawWrapped(*text, FL_HELVETICA, kLineSize, line);
    return line;
  }

  // `text` from `top` down, broken between words where it is wider than
  // the window; returns the bottom of its last line.
  int drawWrapped(const std::string& text, Fl_Font font, int size, int top) {
    fl_font(font, size);
    int width = w() - 2 * kTextMargin, height = 0;
    fl_measure(text.c_str(), width, height, 0);
    fl_draw(text.c_str(), x() + kTextMargin, top, w() - 2 * kTextMargin, height,
            FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP, nullptr, 0);
    return top + height;
  }

  int px(double v, double end) const { return left() + static_cast<int>(std::lround(v / end * (right() - left()))); }
  int py(double v, double end) const { return bottom() - static_cast<int>(std::lround(v / end * (bottom() - top()))); }

  void drawAxes(double xEnd, double xStep, double yEnd, double yStep) {
    fl_font(FL_HELVETICA, 11);
    for (double v = 0; v <= xEnd + xStep / 2; v += xStep) {
      const int at = px(v, xEnd);
      fl_color(FL_LIGHT2);
      fl_line(at, top(), at, bottom());
      fl_color(FL_BLACK);
      fl_line(at, bottom(), at, bottom() + 4);
      fl_draw(number(v, xStep).c_str(), at - 30, bottom() + 5, 60, 14, FL_ALIGN_CENTER);
    }
    for (double v = 0; v <= yEnd + yStep / 2; v += yStep) {
      const int at = py(v, yEnd);
      fl_color(FL_LIGHT2);
      fl_line(left(), at, right(), at);
      fl_color(FL_BLACK);
      fl_line(left() - 4, at, left(), at);
      fl_draw(number(v, yStep).c_str(), x() + 20, at - 7, kLeft - 26, 14, FL_ALIGN_RIGHT);
    }
    fl_color(FL_BLACK);
    fl_line(left(), top(), left(), bottom(), right(), bottom());
    fl_font(FL_HELVETICA, 12);
    fl_draw(kTimeAxis, left(), bottom() + 24, right() - left(), 16, FL_ALIGN_CENTER);
    const std::string name = unit.empty() ? quantity : quantity + " (" + unit + ")";
    const int middle = (top() + bottom()) / 2 + static_cast<int>(fl_width(name.c_str()) / 2);
    fl_draw(90, name.c_str(), x() + 16, middle);
  }

  void drawSeries(double xEnd, double yEnd) {
    fl_color(kSeries);
    fl_line_style(FL_SOLID, 2);
    for (size_t i = 1; i < points.size(); ++i)
      fl_line(px(points[i - 1].x, xEnd), py(points[i - 1].y, yEnd), px(points[i].x, xEnd), py(points[i].y, yEnd));
    fl_line_style(FL_SOLID, 0);
    for (const Point& p : points) fl_rectf(px(p.x, xEnd) - 3, py(p.y, yEnd) - 3, 7, 7);
  }
};

std::unique_ptr<ScribePlot> ScribePlot::open(std::string& why, pid_t starter) {
  // FLTK ends the process when it cannot open its display; ask first.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = XDisplayName(nullptr);
    why = std::string("cannot open the display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  fl_open_display(display);
  return std::unique_ptr<ScribePlot>(new ScribePlot(starter));
}

ScribePlot::ScribePlot(pid_t starter) : starter_(starter) {
  window_ = std::make_unique<Fl_Double_Window>(kWidth, kHeight);
  window_->xclass("runscribe");
  area_ = new ScribePlotArea(0, 0, kWidth, kHeight);
  window_->resizable(area_);
  window_->end();
  window_->callback(closeRequested, this);
  refresh();
}

ScribePlot::~ScribePlot() { Fl::remove_timeout(tick, this); }

void ScribePlot::startTest(const std::string& title, const std::string& quantity, const std::string& unit) {
  area_->title = title;
  area_->quantity = quantity;
  area_->unit = unit;
  area_->points.clear();
  area_->ended = false;
  windowTitle_ = "Norv results: " + title;
  refresh();
}

void ScribePlot::addPoint(double seconds, double value) {
  if (!std::isfinite(seconds) || !std::isfinite(value)) return;
  area_->points.push_back({seconds, value});
  refresh();
}

void ScribePlot::setNote(const std::string& note) {
  area_->note = note;
  refresh();
}

void ScribePlot::running(const std::string& eachPoint) {
  area_->eachPoint = eachPoint;
  running_ = true;
  startedAt_ = std::chrono::steady_clock::now();
  Fl::remove_timeout(tick, this);
  tick(this);
}

void ScribePlot::ended() {
  if (!running_) return;
  running_ = false;
  Fl::remove_timeout(tick, this);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - startedAt_);
  area_->progress = "ended after " + lasting(static_cast<long>(seconds.count()));
  area_->ended = true;
  refresh();
}

// Once a second while the test runs: the seconds so far.
void ScribePlot::tick(void* data) {
  auto* plot = static_cast<ScribePlot*>(data);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - plot->startedAt_);
  plot->area_->progress = "running for " + lasting(static_cast<long>(seconds.count()));
  plot->refresh();
  Fl::add_timeout(1.0, tick, data);
}

// The drawing, and the window's icon name, which carries the title line
// too: a user who has iconified the plot still sees how the test goes.
void ScribePlot::refresh() {
  area_->redraw();
  iconTitle_ = area_->heading();
  window_->label(windowTitle_.c_str(), iconTitle_.c_str());
}

// Only before the plot is first shown: where the user moves it later is
// where it comes back.
void ScribePlot::placeBesideStarter() {
  placed_ = true;
  Box starter;
  if (!windowOfProcess(fl_display, starter_, starter)) return;
  const Box at = besideWindow(starter, window_->w(), window_->h(), DisplayWidth(fl_display, fl_screen),
                              DisplayHeight(fl_display, fl_screen));
  window_->position(at.x, at.y);
}

void ScribePlot::show(bool shown) {
  if (shown && !placed_) placeBesideStarter();
  if (shown)
    window_->show();
  else
    window_->hide();
}

// The close button and Escape both come here.
void ScribePlot::closeRequested(Fl_Widget*, void* data) {
  auto* plot = static_cast<ScribePlot*>(data);
  plot->window_->hide();
  plot->closedByUser_ = true;
}

bool ScribePlot::closedByUser() {
  const bool closed = closedByUser_;
  closedByUser_ = false;
  return closed;
}

void ScribePlot::serve(double seconds) { Fl::wait(seconds); }
