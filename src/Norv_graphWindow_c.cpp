/*
 * Shows a graph of points and timed events in an FLTK window, with sliders to zoom and move it.
 * The window class holds the widgets and the client that events are sent through; the norvgraph
 * functions keep the points, events and view limits and draw them with OpenGL. attachGraphWindow
 * joins the two and needs createWindow to have run. Data values become drawing units through a
 * fixed scale and a zoom factor, while the origin stays in whole data units. Each frame reads the
 * sliders and the origin again before it draws.
 */
#include "Norv_graphWindow_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>
#include <FL/glut.H>
#include <FL/x.H>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Norv_text.h"
#include "Norv_internalControl_c.h"
#include "Norv_sharedWindow.h"
#include "TESSRAdb_server_c.h"
#include "TESSRAnet_socketbase_c.h"

namespace {

constexpr char kInternalsCache[] = "Norv_INTERNALS";
constexpr Fl_Color kPanelColor = 46;
constexpr int kSliderMin = -10;
constexpr int kSliderMax = 10;

// FLTK adds a new widget to the group that is open at that moment, so this has to be called
// between the creation of the window and its end().
Fl_Value_Slider* makeSlider(int x, int y, int w, int h, const char* label, bool horizontal, Fl_Callback* cb,
                            void* data) {
  auto* s = new Fl_Value_Slider(x, y, w, h);
  s->copy_label(label);
  if (horizontal) {
    s->type(FL_HOR_SLIDER);
    s->align(FL_ALIGN_RIGHT);
  }
  s->labelsize(12);
  s->range(kSliderMin, kSliderMax);
  s->step(1);
  s->value(0);
  s->callback(cb, data);
  return s;
}

// Truncation toward zero that stays defined for any double: NaN gives 0,
// values beyond int's range give its limits.
int truncToInt(double v) {
  // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------- window

Norv_graphWindow_c::Norv_graphWindow_c(PerHostServer server) {
  internalClient = new Norv_internalClient_c(EVENT_CLIENT_ONLY);
  const int port = Norv_internalClient_c::DEFAULT_INT_SERVER_PORT;
  const int reflector = TESSRAdb_server_c::DEFAULT_UDP_REFLECTOR_PORT;
  if (server == PerHostServer::WAIT) {
    internalClient->init(nullptr, port, kInternalsCache, reflector);
  } else if (internalClient->initIfServing(nullptr, port, kInternalsCache, reflector) != Norv_internalClient_c::OK) {
    // From here on a null client means a view that neither sends events nor watches a socket,
    // which is why the other methods test the pointer first.
    delete internalClient;
    internalClient = nullptr;
  }
  // With a start time above 0, a time of 0 gives checkForNewEvents a negative difference, so no
  // event is added before one is announced.
  thisEventTime = 0;
}

Norv_graphWindow_c::~Norv_graphWindow_c() {
  // Deleting an FLTK group deletes its children, so the sliders, the text boxes and the GL window
  // go with it. The two globals have to be cleared after this, because the frame timer and
  // requestFrame read them and would reach deleted widgets.
  delete mainGroup;
  mainGroup = nullptr;
  if (norvgraph::graphView == this) {
    norvgraph::graphView = nullptr;
    norvgraph::glWindow = nullptr;
  }
  // Stops the watch on the per-host socket and releases the client and the
  // copied texts.
  norvwin::destroy(this);
  delete[] thisEventComment;
}

void Norv_graphWindow_c::createWindow() {
  if (internalClient) {
    internalClient->triggerThisUI(this);
    const int fd = internalClient->getClientSockFd();
    // FLTK's loop calls eventCallback with this view whenever the socket has something to read, so
    // the watch must end before the view does.
    if (fd >= 0) Fl::add_fd(fd, FL_READ, eventCallback, this);
  }

  mainGroup = new Fl_Window(500, 470);
  mainGroup->copy_label("Norv Graph View");
  mainGroup->color(kPanelColor);
  mainGroup->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  mainGroup->user_data(this);

  glBox = new Fl_Group(150, 140, 290, 220);
  glBox->color(kPanelColor);
  // The constructors of the window and of this group each open their group. Closing this one makes
  // mainGroup the open group again, so the widgets below become its children and glBox stays empty
  // for the GL window.
  glBox->end();

  // The middle of the box, not its edge: 150 + 290 / 2 = 295, which puts the x caption at 215. The
  // horizontal sliders take their place from that caption.
  const int boxRight = glBox->x() + glBox->w() / 2;
  const int boxBottom = glBox->y() + glBox->h();
  xLabel = new Fl_Output(boxRight - 80, boxBottom + 10, 110, 25);
  xLabel->box(FL_FLAT_BOX);
  xLabel->color(kPanelColor);
  xLabel->value("Time  (sec)");

  yLabel = new Fl_Multiline_Output(glBox->x() - 120, glBox->y(), 110, 35);
  yLabel->box(FL_FLAT_BOX);
  yLabel->color(kPanelColor);
  yLabel->value("Bandwidth (% rise)");
  // The caption is wider than its box: it goes on over a second line
  // rather than being cut.
  yLabel->wrap(1);

  scaleY = makeSlider(glBox->x() - 55, yLabel->y() + 40, 20, 140, "Scale Y", false, scaleCB, this);
  scaleX = makeSlider(xLabel->x(), xLabel->y() + 35, 140, 20, "Scale X", true, scaleCB, this);
  slideY = makeSlider(scaleY->x() - 55, scaleY->y(), 20, 140, "Slide Y", false, startYCB, this);
  // Has to equal the slider's start value, since slide() takes the direction of the first move
  // from the difference.
  prevSlideY = 0;
  slideX = makeSlider(scaleX->x(), scaleX->y() + 30, 140, 20, "Slide X", true, startXCB, this);
  prevSlideX = 0;

  testName = new Fl_Output(150, 25, 300, 25);
  testName->copy_label("Test");
  testName->box(FL_THIN_UP_FRAME);

  graphInfo = new Fl_Multiline_Output(glBox->x(), 70, glBox->w(), 65);
  graphInfo->textsize(12);
  graphInfo->color(kPanelColor);
  // A point's text, with its axis names, is wider than the box: its value
  // goes on the next line instead of beyond the edge.
  graphInfo->wrap(1);

  _origin = new Fl_Multiline_Output(glBox->x() - 40, boxBottom + 25, 60, 40);
  _origin->copy_label("Origin   ");
  _origin->box(FL_FLAT_BOX);
  _origin->align(FL_ALIGN_TOP);
  _origin->color(kPanelColor);
  _origin->textsize(10);
  _origin->labelsize(12);

  mainGroup->end();
}

void Norv_graphWindow_c::showWindow() {
  if (mainGroup) mainGroup->show();
}

void Norv_graphWindow_c::hideWindow() {
  if (mainGroup) mainGroup->hide();
}

void Norv_graphWindow_c::setTitle(const char* title) {
  if (testName) testName->value(title);
}

void Norv_graphWindow_c::setPath(char* name) {
  if (!name) return;
  norvReplaceText(pathName, name);
}

// attachGraphWindow passes norvgraph::requestFrame here. Until then the view's own requestFrame
// does nothing, and a moved slider or an announced event is only remembered.
void Norv_graphWindow_c::setDisplayFn(void (*fn)()) { glBoxDisplayCB = fn; }

void Norv_graphWindow_c::setUserName(char* name) { norvwin::setUserName(this, name); }

void Norv_graphWindow_c::setCollabServerIp(const char* name) { norvwin::setCollabServerIp(this, name); }

void Norv_graphWindow_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }

// Takes ownership of `comment`, which must come from new[]: the next announcement or the
// destructor releases it. Only the latest event is held, and only a REMOTE_EVENT is also sent on
// through the client.
void Norv_graphWindow_c::announceEvent(double timeStamp, char* comment, int typeOfEvent) {
  thisEventTime = timeStamp;
  delete[] thisEventComment;
  thisEventComment = comment;
  if (typeOfEvent == REMOTE_EVENT && internalClient) internalClient->sendEvent(comment, timeStamp);
  requestFrame();
}

void Norv_graphWindow_c::sessionStarted() {}

void Norv_graphWindow_c::requestFrame() {
  if (glBoxDisplayCB) glBoxDisplayCB();
}

void Norv_graphWindow_c::showOrigin() {
  if (!_origin) return;
  // Two ints of at most 11 characters, the separator and the terminator need 25 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "%d, %d", originX, originY);
  _origin->value(text);
}

void Norv_graphWindow_c::eventCallback(int, void* userData) {
  norvwin::internalEvent(static_cast<Norv_graphWindow_c*>(userData));
}

void Norv_graphWindow_c::scaleCB(Fl_Widget*, void* userData) {
  static_cast<Norv_graphWindow_c*>(userData)->requestFrame();
}

void Norv_graphWindow_c::startXCB(Fl_Widget*, void* userData) {
  auto* w = static_cast<Norv_graphWindow_c*>(userData);
  w->slide(w->slideX, w->prevSlideX, w->scaleX, w->originX);
}

void Norv_graphWindow_c::startYCB(Fl_Widget*, void* userData) {
  auto* w = static_cast<Norv_graphWindow_c*>(userData);
  w->slide(w->slideY, w->prevSlideY, w->scaleY, w->originY);
}

// The slide sliders are relative controls: any change moves the origin one
// step in its direction. A step is the zoom factor in data units when
// zoomed in, and one data unit otherwise (the origin stays whole).
void Norv_graphWindow_c::slide(Fl_Value_Slider* slider, int& prevSlide, Fl_Value_Slider* zoom, int& origin) {
  const int v = truncToInt(slider->value());
  // Gives 1, -1 or 0, so the distance moved does not count. With the zoom slider at 3, a slide
  // from 0 to 4 moves the origin by +3, and a slide back to 2 moves it by -3.
  const int direction = (v > prevSlide) - (v < prevSlide);
  prevSlide = v;
  const int s = truncToInt(zoom->value());
  const int step = s > 0 ? s : 1;
  // Added in double and cut to int's limits, because an int sum could overflow at the far ends.
  origin = truncToInt(static_cast<double>(origin) + direction * step);
  showOrigin();
  requestFrame();
}

// ---------------------------------------------------------------- drawing

namespace norvgraph {

std::list<CVec2> pointList;
// Runs in parallel with eventDescripts: the n-th text belongs to the n-th event, so entries must
// be added or removed in both. Only x is used; the height comes from getEventPoint at drawing
// time.
std::list<CVec2> eventList;
std::list<std::string> eventDescripts;
// The size of a grid cell in drawing units, so zooming changes the values at the grid lines but
// not their spacing.
double xUnit = 10.0;
double yUnit = 5.0;
// Drawing units for one data unit at zoom factor 1. These are not the view's sliders of the same
// name, which set the two factors below.
int scaleX = 4;
int scaleY = 4;
double scaleXFactor = 1.0;
double scaleYFactor = 1.0;
// The visible part in drawing units. The upper limits follow from the lower ones plus rangeX and
// rangeY, which attachGraphWindow sets once.
double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
double rangeX = 0, rangeY = 0;
int winWidth = 0, winHeight = 0;
unsigned int fontbase = 0;
std::string xElement = "Time (sec)";
std::string yElement = "Bandwidth (% increase)";
Norv_graphWindow_c* graphView = nullptr;
Fl_Glut_Window* glWindow = nullptr;
double beginTime = 0;
double lastEventTime = 0;
int started = 0;
int windowUp = 0;
double (*startTimeSource)() = nullptr;

namespace {

constexpr float kMarkerRadius = 3.0f;
constexpr float kMarkerDelta = 2.0f;
constexpr int kPointerTolerance = 3;
constexpr size_t kInfoTextSize = 1024;
constexpr int kTickEvery = 5;
constexpr char kNoDescription[] = "No Description of event";
constexpr char kFontName[] = "fixed";
bool fontTried = false;

// With a zoom factor of 3, x = 10 lands at 4 * 10 * 3 = 120 drawing units; with 0.5 it lands at
// 20.
double drawX(double x) { return scaleX * x * scaleXFactor; }
double drawY(double y) { return scaleY * y * scaleYFactor; }

// OpenGL takes single-precision vertices: a position beyond float's range
// cannot be drawn.
bool drawable(double dx, double dy) {
  return std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= FLT_MAX && std::fabs(dy) <= FLT_MAX;
}

// Lines at `start`, `start` + `step`, ... while below `end`. Counted rather
// than accumulated, so that a window far out (where adding a step no longer
// changes the value) still ends.
template <typename F>
void forEachStep(double start, double step, double end, F f) {
  const double span = (end - start) / step;
  // Written as a negation so that a NaN span ends here as well as an empty range.
  if (!(span > 0)) return;
  // The 2 extra steps make up for the cut and for rounding; the test against `end` inside the loop
  // decides where it stops. From 0 to 290 in steps of 10 the limit is 31, but the last line is at
  // 280. The cap bounds the work for one frame.
  const long limit = span < 1e6 ? static_cast<long>(span) + 2 : 1000000L;
  for (long i = 0; i < limit; ++i) {
    const double v = start + static_cast<double>(i) * step;
    if (!(v < end)) break;
    f(v);
  }
}

// The radius is in drawing units, so a marker stretches with the view when the window is resized.
void circle(double cx, double cy) {
  glBegin(GL_POLYGON);
  for (float angle = 0.0f; angle <= 360.0f; angle += kMarkerDelta) {
    const float rad = angle * static_cast<float>(M_PI) / 180.0f;
    glVertex3f(static_cast<float>(cx) + kMarkerRadius * std::cos(rad),
               static_cast<float>(cy) + kMarkerRadius * std::sin(rad), 0.0f);
  }
  glEnd();
}

void setInfo(const char* text) {
  if (graphView && graphView->graphInfo) graphView->graphInfo->value(text);
}

// Positive values enlarge and negative ones shrink: 3 gives 3.0, -4 gives 1 / 4 = 0.25. The result
// is never 0, which matters because the origin and the axis numbers are divided by it.
double zoomFactor(Fl_Value_Slider* slider) {
  if (!slider) return 1.0;
  const double v = slider->value();
  if (v > 0) return v;
  if (v < 0) {
    const int whole = truncToInt(std::fabs(v));
    return whole > 0 ? 1.0 / whole : 1.0;
  }
  return 1.0;
}

// Pointer pixels to drawing units; the view is stretched over the GL
// window's actual size.
double pixelsToUnits(int pixels, double range, int size) {
  return size > 0 ? pixels * range / size : pixels;
}

bool within(double d) { return d >= -kPointerTolerance && d <= kPointerTolerance; }

}  // namespace

// Points are kept in the order they arrive, and getEventPoint's search relies on that order being
// ascending in x. The view moves to follow a new point, except for the first one.
void addPoint(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    fprintf(stderr, "\nPoint (%f, %f) dropped: not a finite value\n", x, y);
    return;
  }
  if (!pointList.empty()) slideWindow(drawX(x), drawY(y));
  pointList.emplace_back(x, y);
}

void addEvent(double x, const char* description) {
  if (!std::isfinite(x)) {
    fprintf(stderr, "\nEvent at %f dropped: not a finite time\n", x);
    return;
  }
  eventList.emplace_back(x, 0.0);
  eventDescripts.emplace_back(description ? description : kNoDescription);
}

// Takes drawing units, not data values. In a view from 0 to 290, x = 300 moves the limits to 10
// and 300: the view shifts just far enough and keeps its width.
void slideWindow(double x, double y) {
  if (x < xmin || x > xmax) {
    if (x < xmin) {
      xmin = x;
      xmax = xmin + rangeX;
    }
    if (x > xmax) {
      xmax = x;
      xmin = xmax - rangeX;
    }
    // updateOrigin computes the limits again from the origin at each frame, so a shift that was
    // not written back here would be undone.
    if (graphView) {
      graphView->originX = truncToInt(xmin / (scaleX * scaleXFactor));
      graphView->showOrigin();
    }
  }
  if (y < ymin || y > ymax) {
    if (y < ymin) {
      ymin = y;
      ymax = ymin + rangeY;
    }
    if (y > ymax) {
      ymax = y;
      ymin = ymax - rangeY;
    }
    if (graphView) {
      graphView->originY = truncToInt(ymin / (scaleY * scaleYFactor));
      graphView->showOrigin();
    }
  }
  // The projection follows at the next frame (updateOrigin), where the GL
  // window's context is current.
}

// Gives the place of an event in drawing units, with its height read off the curve. notOnGraph
// stays 1 when no pair of points encloses xval, and also when xval equals the last point's x; the
// height is then that of the nearest end, or 0 without points.
void getEventPoint(double xval, double& outX, double& outY, int& notOnGraph) {
  double y = 0;
  notOnGraph = 1;
  auto found = pointList.begin();
  while (found != pointList.end() && !((*found)[0] > xval)) ++found;
  if (found == pointList.end()) {
    if (!pointList.empty()) y = pointList.back()[1];
  } else if (found == pointList.begin()) {
    // Before every point there is nothing to interpolate with: a line up to
    // the first point's height.
    y = (*found)[1];
  } else {
    CVec2 p2 = *found;
    CVec2 p1 = *std::prev(found);
    // p1 is at or before xval and p2 is beyond it, so the divisor is above 0 even when points
    // share an x. Between (1, 10) and (3, 20), xval = 2 gives 20 - 1 * 10 / 2 = 15.
    y = p2[1] - (p2[0] - xval) * (p2[1] - p1[1]) / (p2[0] - p1[0]);
    notOnGraph = 0;
  }
  outX = drawX(xval);
  outY = drawY(y);
}

// The caller owns the copy and releases it with delete[]. An index outside the list gives null.
void getDescript(int index, char*& out) {
  out = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= eventDescripts.size()) return;
  const std::string& text = *std::next(eventDescripts.begin(), index);
  out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
}

void updateScale() {
  if (!graphView) return;
  scaleXFactor = zoomFactor(graphView->scaleX);
  scaleYFactor = zoomFactor(graphView->scaleY);
}

// Has to follow updateScale, whose factors it uses. An origin of 5 at zoom 3 puts xmin at 5 * 4 *
// 3 = 60, so zooming keeps the same data value at the left edge.
void updateOrigin() {
  if (graphView) {
    xmin = static_cast<double>(graphView->originX) * scaleX * scaleXFactor;
    ymin = static_cast<double>(graphView->originY) * scaleY * scaleYFactor;
  }
  xmax = xmin + rangeX;
  ymax = ymin + rangeY;
  updateGraph();
}

void updateGraph() {
  glViewport(0, 0, winWidth, winHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(xmin, xmax, ymin, ymax);
  // Leaves the model matrix selected, so that later matrix calls do not change the projection.
  glMatrixMode(GL_MODELVIEW);
}

// Only the pixel size changes; rangeX and rangeY stay, so a larger window stretches the same part
// of the graph instead of showing more of it.
void reshape(int w, int h) {
  winWidth = w;
  winHeight = h;
  updateGraph();
}

// The lines start at the view's lower limits and not at round data values, so the grid stays in
// place while the curve moves under it.
void drawGrid() {
  glColor3f(0.3f, 0.3f, 0.3f);
  glBegin(GL_LINES);
  forEachStep(xmin, xUnit, xmax, [](double x) {
    glVertex2d(x, ymin);
    glVertex2d(x, ymax);
  });
  forEachStep(ymin, yUnit, ymax, [](double y) {
    glVertex2d(xmin, y);
    glVertex2d(xmax, y);
  });
  glEnd();
}

void drawMarkings() {
  glColor3f(0.7f, 0.7f, 0.7f);
  glBegin(GL_LINES);
  // A tick at every fifth grid line, two cells long: every 50 units along x and 10 units high.
  forEachStep(xmin, kTickEvery * xUnit, xmax, [](double x) {
    glVertex2d(x, ymin);
    glVertex2d(x, ymin + 2 * yUnit);
  });
  forEachStep(ymin, kTickEvery * yUnit, ymax, [](double y) {
    glVertex2d(xmin, y);
    glVertex2d(xmin + 2 * xUnit, y);
  });
  glEnd();
}

void drawUnits() {
  glColor3f(0.8f, 0.8f, 0.0f);
  char text[32];
  // Starts one tick in, which leaves the corner free. The scale is taken out again to print data
  // values, cut to whole numbers: the tick at 50 units, at zoom 1 and origin 0, reads 50 / 4 =
  // "12".
  forEachStep(xmin + kTickEvery * xUnit, kTickEvery * xUnit, xmax, [&](double x) {
    std::snprintf(text, sizeof text, "%d", truncToInt(x / (scaleX * scaleXFactor)));
    // OpenGL draws no bitmap text whose raster position lies outside the view; this one is a unit
    // above the lower edge.
    glRasterPos2d(x, ymin + 1);
    DrawText(text);
  });
  forEachStep(ymin + kTickEvery * yUnit, kTickEvery * yUnit, ymax, [&](double y) {
    std::snprintf(text, sizeof text, "%d", truncToInt(y / (scaleY * scaleYFactor)));
    glRasterPos2d(xmin + 1, y);
    DrawText(text);
  });
}

void drawGraph() {
  glColor3f(1.0f, 1.0f, 0.0f);
  // A point that cannot be drawn breaks the curve instead of sending an
  // infinite vertex.
  bool open = false;
  for (CVec2 p : pointList) {
    const double dx = drawX(p[0]);
    const double dy = drawY(p[1]);
    if (!drawable(dx, dy)) {
      if (open) glEnd();
      open = false;
      continue;
    }
    if (!open) glBegin(GL_LINE_STRIP);
    open = true;
    glVertex2f(static_cast<float>(dx), static_cast<float>(dy));
  }
  // A glEnd without an open glBegin is an OpenGL error, so the strip is closed only if one was
  // started. A lone point between two gaps gives no line, but markPoints still marks it.
  if (open) glEnd();
}

void markPoints() {
  glColor3f(1.0f, 0.0f, 0.0f);
  for (CVec2 p : pointList) {
    const double dx = drawX(p[0]);
    const double dy = drawY(p[1]);
    if (drawable(dx, dy)) circle(dx, dy);
  }
}

void markEvents() {
  glColor3f(0.0f, 1.0f, 0.0f);
  for (CVec2 e : eventList) {
    double outX = 0, outY = 0;
    int notOnGraph = 0;
    getEventPoint(e[0], outX, outY, notOnGraph);
    if (!drawable(outX, outY)) continue;
    // An event with no curve to sit on becomes a vertical line from the bottom edge to the height
    // found, where the others get a circle.
    if (notOnGraph) {
      glBegin(GL_LINES);
      glVertex2d(outX, ymin);
      glVertex2d(outX, outY);
      glEnd();
    } else {
      circle(outX, outY);
    }
  }
}

void displayGraphInfo(int x, int y) {
  // Whole drawing units, kept in double so that a window far out cannot
  // overflow the arithmetic.
  const double X = std::trunc(pixelsToUnits(x, rangeX, winWidth)) + std::trunc(xmin);
  // The pointer's y counts down from the top, the graph's up from the bottom. In a 290 by 220
  // window at origin 0 and zoom 1, the pointer at (100, 20) gives X = 100 and Y = 200, which hits
  // the point (25, 50).
  const double Y = std::trunc(rangeY) - std::trunc(pixelsToUnits(y, rangeY, winHeight)) + std::trunc(ymin);
  char info[kInfoTextSize];
  bool found = false;
  for (CVec2 p : pointList) {
    if (within(std::trunc(drawX(p[0])) - X) && within(std::trunc(drawY(p[1])) - Y)) {
      std::snprintf(info, sizeof info, "\n%s = %.1lf, %s = %.1lf", xElement.c_str(), p[0], yElement.c_str(), p[1]);
      found = true;
      break;
    }
  }
  // Steps along with eventList to stay on the text of the event being tested. This search runs
  // after the one for points, so an event under the pointer replaces the point's text.
  auto text = eventDescripts.begin();
  for (CVec2 e : eventList) {
    double outX = 0, outY = 0;
    int notOnGraph = 0;
    getEventPoint(e[0], outX, outY, notOnGraph);
    // An event drawn as a line answers at any height, one on the curve only near its circle.
    const bool hit = within(std::trunc(outX) - X) && (notOnGraph || within(std::trunc(outY) - Y));
    if (hit) {
      std::snprintf(info, sizeof info, "\n%s = %lf, Description = %s", xElement.c_str(), e[0], text->c_str());
      found = true;
      break;
    }
    ++text;
  }
  // Without a hit the box keeps the last text, and `info` has not been filled.
  if (found) setInfo(info);
}

int LoadTextFont(Display* display, const char* fontname) {
  XFontStruct* font = display ? XLoadQueryFont(display, fontname) : nullptr;
  // DrawText sends one byte per character, so a font whose characters need two-byte codes cannot
  // be used.
  if (!font || font->min_byte1 != 0 || font->max_byte1 != 0) {
    if (font) XFreeFont(display, font);
    fprintf(stderr, "ERROR: failed to load font \"%s\"\n", fontname);
    return 0;
  }
  // One list for every code up to and including the font's highest.
  const int count = static_cast<int>(font->max_char_or_byte2) + 1;
  const GLuint base = glGenLists(count);
  // Starting at code 0 makes a character's code its offset from the base: 'A' (65) is list base +
  // 65. Needs a current GL context, like glGenLists above.
  if (base != 0) glXUseXFont(font->fid, 0, count, static_cast<int>(base));
  XFreeFont(display, font);
  if (base == 0) {
    fprintf(stderr, "ERROR: failed to load font \"%s\"\n", fontname);
    return 0;
  }
  fontbase = base;
  return 1;
}

void DrawText(const char* string) {
  // fontbase stays 0 until a font has loaded, so without one the graph is drawn without numbers.
  if (fontbase == 0 || !string) return;
  // Restores the caller's list base afterwards.
  glPushAttrib(GL_LIST_BIT);
  glListBase(fontbase);
  glCallLists(static_cast<GLsizei>(std::strlen(string)), GL_UNSIGNED_BYTE, string);
  glPopAttrib();
}

// Needs the GL window's context to be current; tried once.
void init_font() {
  if (fontTried) return;
  fontTried = true;
  LoadTextFont(fl_display, kFontName);
}

// Turns the view's latest announced event into a graph event placed at the seconds since
// beginTime: one announced for 1005 with a start of 1000 lands at x = 5. Without a startTimeSource
// the clock starts at the first call.
void checkForNewEvents() {
  if (startTimeSource) {
    beginTime = startTimeSource();
  } else if (!started) {
    beginTime = TESSRAnet_socketbase_c::getTimeInSecs();
    started = 1;
  }
  if (!graphView) return;
  const double diff = graphView->getThisEventTime() - beginTime;
  // This runs at every frame while the view still holds the same event; comparing with the last
  // difference keeps it from being added again each time.
  if (diff > 0 && diff != lastEventTime) {
    addEvent(diff, graphView->getThisEventDesc());
    lastEventTime = diff;
  }
}

namespace {

constexpr double kFramePeriod = 0.05;

// Does not arm itself again: display() does that after each draw. A hidden window thus ends the
// chain, and its first draw when shown again restarts it.
void nextFrame(void*) {
  if (glWindow && glWindow->shown() && glWindow->visible_r()) glWindow->redraw();
}

}  // namespace

void display() {
  // A window created before it was first shown had no context to load the
  // font with.
  init_font();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The scale, the origin and the event check come before any drawing, since all of it uses their
  // results. The curve and its markers come last and so lie over the grid.
  updateScale();
  updateOrigin();
  checkForNewEvents();
  drawGrid();
  drawMarkings();
  drawUnits();
  drawGraph();
  markPoints();
  markEvents();
  // A redraw asked for inside the draw itself would be cleared with the
  // damage when it returns, so the next frame is asked for from the loop.
  if (!Fl::has_timeout(nextFrame)) Fl::add_timeout(kFramePeriod, nextFrame);
}

void requestFrame() {
  // Taken in now and not only at the next draw, because the view holds one event and a second
  // announcement before that draw would replace it.
  checkForNewEvents();
  if (glWindow) glWindow->redraw();
}

void attachGraphWindow(Norv_graphWindow_c& view) {
  graphView = &view;
  Fl_Window* top = view.mainGroup;
  Fl_Group* area = view.glBox;
  top->resizable(top);
  // Opens glBox so that the window made by glutCreateWindow becomes its child rather than a window
  // of its own.
  area->begin();
  glutInitWindowSize(area->w(), area->h());
  glutInitWindowPosition(area->x(), area->y());

  xmin = 0;
  ymin = 0;
  // One drawing unit is one pixel at the initial size. A width of 290 shows 290 / 4 = 72.5 data
  // units at zoom 1.
  rangeX = area->w();
  rangeY = area->h();
  xmax = xmin + rangeX;
  ymax = ymin + rangeY;
  view.originX = truncToInt(xmin / (scaleX * scaleXFactor));
  view.originY = truncToInt(ymin / (scaleY * scaleYFactor));
  view.showOrigin();

  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
  glutCreateWindow("Norv Graph");
  // glut_window is the window GLUT made current by creating it; the callbacks set below apply to
  // that window.
  glWindow = glut_window;
  area->end();
  top->resizable(glWindow);
  view.setDisplayFn(requestFrame);
  glutReshapeFunc(reshape);
  glutDisplayFunc(display);
  glutPassiveMotionFunc(displayGraphInfo);
  if (glWindow->shown() && glWindow->context()) {
    glWindow->make_current();
    init_font();
  }
}

void setCallbackLoop() {
  static bool toldWaiting = false;
  // Fl::run() would return as soon as the view is hidden, and Fl::wait()
  // without a time serves neither timers nor descriptors then; the long
  // wait serves both, so the tick goes on while the view is hidden.
  constexpr double kForever = 1e20;
  // first_window() gives the first window that is shown, so the loop ends once none is shown and
  // windowUp is no longer 0.
  while (Fl::first_window() || windowUp == 0) {
    if (!Fl::first_window() && !toldWaiting) {
      fprintf(stderr, "\nWaiting for interrupt");
      toldWaiting = true;
    }
    Fl::wait(kForever);
  }
}

}  // namespace norvgraph
