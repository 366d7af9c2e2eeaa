#ifndef NORV_GRAPHWINDOW_C_H
#define NORV_GRAPHWINDOW_C_H

// The graph view of the SNMP graph program and the drawing of its graph.

#include <list>
#include <string>

#include "Norv_sharedInterface_c.h"
#include "vec2.h"

class Fl_Window;
class Fl_Group;
class Fl_Input;
class Fl_Multiline_Output;
class Fl_Value_Slider;
class Fl_Widget;
class Fl_Glut_Window;
typedef struct _XDisplay Display;

// The window that holds the graph's drawing area, its zoom and slide
// sliders, the title, info and origin boxes. It is never shared: its only
// tie to the system is an event-only per-host client through which the
// events announced on this host reach it.
class Norv_graphWindow_c : public Norv_sharedInterface_c {
 public:
  // How the view's per-host client meets the per-host server of this host.
  enum class PerHostServer {
    WAIT,        // returns only once it answers
    IF_SERVING,  // one attempt; without it the view hears no events
  };
  explicit Norv_graphWindow_c(PerHostServer server = PerHostServer::WAIT);
  ~Norv_graphWindow_c() override;
  Norv_graphWindow_c(const Norv_graphWindow_c&) = delete;
  Norv_graphWindow_c& operator=(const Norv_graphWindow_c&) = delete;

  // Builds the widgets (not shown) and starts watching the per-host socket.
  void createWindow();
  void showWindow();
  void hideWindow();
  void setTitle(const char* title);
  // Keeps a copy; a null name keeps the previous path.
  void setPath(char* name);
  // Called whenever the graph should show something new: an event, a slide,
  // a zoom.
  void setDisplayFn(void (*fn)());
  // False when the view was built without a per-host server
  // (PerHostServer::IF_SERVING): no announced event reaches it.
  bool hearsEvents() const { return internalClient != nullptr; }
  double getThisEventTime() { return thisEventTime; }
  // The latest event's text, owned by the graph view (valid until the next
  // event arrives); null before the first.
  char* getThisEventDesc() { return thisEventComment; }

  void setUserName(char* name) override;
  void setCollabServerIp(const char* name) override;
  void setCollabServerPort(int port) override;
  // Takes ownership of `comment` (new[]), as the per-host client hands it.
  void announceEvent(double timeStamp, char* comment, int typeOfEvent) override;
  void sessionStarted() override;

  static void eventCallback(int fd, void* userData);
  static void scaleCB(Fl_Widget* widget, void* userData);
  static void startXCB(Fl_Widget* widget, void* userData);
  static void startYCB(Fl_Widget* widget, void* userData);

  Fl_Window* mainGroup = nullptr;
  Fl_Group* glBox = nullptr;
  Fl_Output* xLabel = nullptr;
  Fl_Multiline_Output* yLabel = nullptr;
  Fl_Value_Slider* scaleX = nullptr;
  Fl_Value_Slider* scaleY = nullptr;
  Fl_Value_Slider* slideX = nullptr;
  Fl_Value_Slider* slideY = nullptr;
  Fl_Output* testName = nullptr;
  Fl_Input* logFile = nullptr;  // belongs to a log player that is not built
  Fl_Multiline_Output* graphInfo = nullptr;
  char* fname = nullptr;  // belongs to a log player that is not built
  Fl_Button* browse = nullptr;
  Fl_Button* play = nullptr;
  Fl_Button* stop = nullptr;
  Fl_Multiline_Output* _origin = nullptr;
  // Lower-left corner of the visible window in whole data units.
  int originX = 0;
  int originY = 0;
  int prevSlideX = 0;
  int prevSlideY = 0;
  double thisEventTime = 0;
  char* thisEventComment = nullptr;
  void (*glBoxDisplayCB)() = nullptr;

  // Writes "originX, originY" into the origin box.
  void showOrigin();

 private:
  void slide(Fl_Value_Slider* slider, int& prevSlide, Fl_Value_Slider* zoom, int& origin);
  void requestFrame();
};

// The drawing of the graph: program-wide state, one instance each, used
// from the one event loop of the graph program.
namespace norvgraph {

// Points (x, y) in data units, in arrival order.
extern std::list<CVec2> pointList;
// Events (t, 0), t in seconds since the graph's time origin.
extern std::list<CVec2> eventList;
// One text per event, in the order of eventList.
extern std::list<std::string> eventDescripts;
// Grid spacing, drawing units.
extern double xUnit;
extern double yUnit;
// Drawing units per data unit before the zoom.
extern int scaleX;
extern int scaleY;
// Zoom factors, taken from the Scale sliders every frame.
extern double scaleXFactor;
extern double scaleYFactor;
// The visible window, drawing units.
extern double xmin, xmax, ymin, ymax;
extern double rangeX, rangeY;
// The GL window's size as last given to reshape().
extern int winWidth, winHeight;
// First display list of the text font; 0 means no font.
extern unsigned int fontbase;
// Axis names of the mouse-over texts.
extern std::string xElement;
extern std::string yElement;

// The graph view whose origin, sliders and boxes the drawing uses; set by
// attachGraphWindow().
extern Norv_graphWindow_c* graphView;
// The GL window inside the graph view's drawing area; null until attached.
extern Fl_Glut_Window* glWindow;

// Time origin of events, in seconds on the toolkit's clock, and the relative
// time of the last event taken into the graph.
extern double beginTime;
extern double lastEventTime;
// 1 once beginTime has been taken from the clock.
extern int started;
// 1 while the graph view is to be shown, 0 while it is hidden on purpose.
extern int windowUp;
// Where the time origin comes from each frame (the time of the first
// answered poll); null takes the clock at the first frame instead.
extern double (*startTimeSource)();

// Non-finite values are refused with a line on standard error.
void addPoint(double x, double y);
// A null description is stored as "No Description of event".
void addEvent(double x, const char* description);
void slideWindow(double x, double y);
// notOnGraph 1: the event lies at or after the last point, or before the
// first one, and is drawn as a vertical line from the bottom edge.
void getEventPoint(double xval, double& outX, double& outY, int& notOnGraph);
// `out` receives a new[] copy owned by the caller, or null past the list.
void getDescript(int index, char*& out);

void updateScale();
void updateOrigin();
void updateGraph();
void reshape(int w, int h);
void drawGrid();
void drawMarkings();
void drawUnits();
void drawGraph();
void markPoints();
void markEvents();
// Passive mouse motion: pointer position in GL window pixels, y from the top.
void displayGraphInfo(int x, int y);

// Returns 0 and prints a line when the font cannot be used.
int LoadTextFont(Display* display, const char* fontname);
void DrawText(const char* string);
void init_font();

// Takes a newly announced event of the graph view into the graph.
void checkForNewEvents();
// One frame; the display callback of the GL window.
void display();
// Takes any new event in and asks for a frame; what the graph view calls.
void requestFrame();
// Creates the GL window inside the graph view's drawing area, initialises
// the view and registers the GL window's callbacks.
void attachGraphWindow(Norv_graphWindow_c& view);
// Runs the event loop, also while the graph view is hidden on purpose
// (windowUp 0); returns once no window is shown while windowUp is 1, that
// is when the user has closed the graph view.
void setCallbackLoop();

}  // namespace norvgraph

#endif
