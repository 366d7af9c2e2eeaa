#include "scribe_plot.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 380;
// Room around the plotting area for the title, the tick labels and the
// axis names.
constexpr int kLeft = 78;
constexpr int kRight = 24;
constexpr int kTop = 52;
constexpr int kBottom = 56;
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
    drawHeading();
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

 private:
  int left() const { return x() + kLeft; }
  int right() const { return x() + w() - kRight; }
  int top() const { return y() + kTop; }
  int bottom() const { return y() + h() - kBottom; }

  double largest(double Point::*field) const {
    double m = 0;
    for (const Point& p : points) m = std::max(m, p.*field);
    return m;
  }

  void drawHeading() {
    fl_color(FL_BLACK);
    fl_font(FL_HELVETICA_BOLD, 14);
    std::string heading = title;
    if (points.empty()) {
      heading += ": waiting for results";
    } else {
      char last[96];
      std::snprintf(last, sizeof last, ": %zu result%s, last %.6g %s", points.size(), points.size() == 1 ? "" : "s",
                    points.back().y, unit.c_str());
      heading += last;
    }
    fl_draw(heading.c_str(), x() + 10, y() + 8, w() - 20, 18, FL_ALIGN_LEFT | FL_ALIGN_CLIP);
    fl_font(FL_HELVETICA, 12);
    fl_color(FL_DARK3);
    fl_draw(note.c_str(), x() + 10, y() + 28, w() - 20, 16, FL_ALIGN_LEFT | FL_ALIGN_CLIP);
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

std::unique_ptr<ScribePlot> ScribePlot::open(std::string& why) {
  // FLTK ends the process when it cannot open its display; ask first.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = XDisplayName(nullptr);
    why = std::string("cannot open the display \"") + (name ? name : "") + "\"";
    return nullptr;
  }
  fl_open_display(display);
  return std::unique_ptr<ScribePlot>(new ScribePlot());
}

ScribePlot::ScribePlot() {
  window_ = std::make_unique<Fl_Double_Window>(kWidth, kHeight, "Norv results");
  window_->xclass("runscribe");
  area_ = new ScribePlotArea(0, 0, kWidth, kHeight);
  window_->resizable(area_);
  window_->end();
}

ScribePlot::~ScribePlot() = default;

void ScribePlot::startTest(const std::string& title, const std::string& quantity, const std::string& unit) {
  area_->title = title;
  area_->quantity = quantity;
  area_->unit = unit;
  area_->points.clear();
  window_->copy_label(("Norv results: " + title).c_str());
  area_->redraw();
}

void ScribePlot::addPoint(double seconds, double value) {
  if (!std::isfinite(seconds) || !std::isfinite(value)) return;
  area_->points.push_back({seconds, value});
  area_->redraw();
}

void ScribePlot::setNote(const std::string& note) {
  area_->note = note;
  area_->redraw();
}

void ScribePlot::show(bool shown) {
  if (shown)
    window_->show();
  else
    window_->hide();
}

void ScribePlot::serve(double seconds) { Fl::wait(seconds); }
