/*
 * Builds a small FLTK window whose widget values are passed between copies through a key store,
 * while the norvwin functions do the common sharing steps. A change runs the widget's callback,
 * which puts the new value under that widget's key; registerWidgets() ties the same keys to the
 * widgets. The type, set, pick and press methods change a widget and then run its callback, so a
 * test takes the same path as a user. They need build() to have run first, since it creates the
 * widgets. describe() turns the whole state into one line.
 */
#include "test_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstring>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "driver_io.h"
#include "Norv_internalControl_c.h"
#include "TESSRAinit.h"

// Filled by position, so the order must match the fields of Norv_windowKind. The first is the path
// pattern, for example "hosta_testwin_3".
const Norv_windowKind Norv_testWindow_c::kind = {
    "%s_testwin_%d",
    Norv_testWindow_c::TEST_WINDOW_ID,
    Norv_testWindow_c::TEST_WINDOW_LIST,
    Norv_testWindow_c::CONTROL,
    "Could not connect to the db server -please check if it is running",
    "You have taken back control: A Message has  been sent to inform others",
    "\nTest window Id # %d\n",
};

Norv_testWindow_c::Norv_testWindow_c(int role) : Norv_testWindow_c(role, kind) {}

// myKind is a reference, so otherKind must outlive the window.
Norv_testWindow_c::Norv_testWindow_c(int role, const Norv_windowKind& otherKind) : myKind(otherKind) {
  TESSRAinit();
  norvwin::construct(this, role, myKind);
}

Norv_testWindow_c::~Norv_testWindow_c() {
  // Runs while the widgets still exist. Deleting the window then deletes its child widgets too,
  // and does nothing if build() never ran.
  norvwin::destroy(this);
  delete window;
}

void Norv_testWindow_c::setPath(const char* path) { norvwin::setPath(this, myKind, path); }

void Norv_testWindow_c::build() {
  // Widgets join the group that is open when they are created, so the order of the constructors
  // and end() calls decides who contains whom.
  window = new Fl_Window(480, 260);
  controlGroup = new Fl_Group(0, 0, 480, 200);
  first = new Fl_Input(80, 10, 200, 25, "First");
  first->callback(inputCallback, this);
  // Runs the callback on each edit, so the key is updated while the user types and not only when
  // the field is left.
  first->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY);
  second = new Fl_Input(80, 40, 200, 25, "Second");
  second->callback(inputCallback, this);
  second->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY);
  check = new Fl_Check_Button(80, 70, 100, 25, "Check");
  check->callback(checkCallback, this);
  choice = new Fl_Choice(80, 100, 120, 25, "Choice");
  choice->add("zero|one|two|three");
  choice->value(0);
  choice->callback(choiceCallback, this);
  doSelf = new Fl_Button(80, 130, 100, 25, "Do self");
  doSelf->callback(doSelfCallback, this);
  // The radio buttons get a group of their own because FLTK switches off the other radio buttons
  // within the same parent.
  auto* radios = new Fl_Group(320, 10, 150, 30);
  radioA = new Fl_Button(330, 15, 20, 20, "A");
  radioB = new Fl_Button(400, 15, 20, 20, "B");
  for (Fl_Button* b : {radioA, radioB}) {
    b->type(FL_RADIO_BUTTON);
    b->align(FL_ALIGN_RIGHT);
    b->callback(radioCallback, this);
  }
  radios->end();
  radioA->value(1);
  list = new Fl_Select_Browser(320, 50, 150, 140);
  // Fl_Select_Browser selects a single line by default; this type allows several at once.
  list->type(FL_MULTI_BROWSER);
  for (const char* line : {"one", "two", "three", "four", "five"}) list->add(line);
  list->callback(listCallback, this);
  norvwin::addShareView(this, 80, 165, 120, 25, shareCallback);
  // Closed before the control button is added, so that button stays usable when the group is
  // deactivated.
  controlGroup->end();
  norvwin::addControlButton(this, 80, 215, 160, 25, controlCallback);
  norvwin::showWindow(this, window, "Norv test window", internalEventCallback, remoteEventCallback);
}

int Norv_testWindow_c::drawAndManage() {
  build();
  return Fl::run();
}

void Norv_testWindow_c::registerWidgets() {
  // The manage() calls belong between beginRegistration() and endRegistration(). Each key must be
  // the one the widget's callback puts, or the value would not reach its counterpart.
  norvwin::beginRegistration(this, myKind);
  eventClient->manage(FIRST, first, Norv_eventHandler_c::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(SECOND, second, Norv_eventHandler_c::INPUT_TYPE, 0, this, nullptr);
  eventClient->manage(CHECK, check, Norv_eventHandler_c::CHECK_BUTTON_TYPE, 0, this, nullptr);
  eventClient->manage(CHOICE, choice, Norv_eventHandler_c::CHOICE_TYPE, 0, this, nullptr);
  eventClient->manage(DOSELF, doSelf, Norv_eventHandler_c::NORMAL_BUTTON_TYPE, 1, this, nullptr);
  eventClient->manage(RADIO_A, radioA, Norv_eventHandler_c::RADIO_BUTTON_TYPE, 0, this, nullptr);
  eventClient->manage(RADIO_B, radioB, Norv_eventHandler_c::RADIO_BUTTON_TYPE, 0, this, nullptr);
  eventClient->manage(LIST, list, Norv_eventHandler_c::BROWSER_TYPE, 0, this, nullptr);
  norvwin::endRegistration(this, myKind);
}

void Norv_testWindow_c::setUserName(char* name) { norvwin::setUserName(this, name); }
void Norv_testWindow_c::setCollabServerIp(const char* host) { norvwin::setCollabServerIp(this, host); }
void Norv_testWindow_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }
void Norv_testWindow_c::setInterfaceId(int newId) { norvwin::setInterfaceId(this, myKind, newId); }

void Norv_testWindow_c::announceEvent(double time, char* text, int) {
  // Copies the text, with null becoming an empty string, because the buffer is freed below. This
  // method takes over text, which must come from new[].
  events.emplace_back(time, text ? text : "");
  // Queued: this runs while the per-host client handles a notice.
  if (showEvents) norvMessageLater(events.back().second.c_str());
  delete[] text;
}

void Norv_testWindow_c::shareCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  norvwin::share(w, w->myKind, remoteEventCallback);
}

void Norv_testWindow_c::controlCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  norvwin::requestControl(w, w->myKind);
}

// The int is the file descriptor FLTK hands to such handlers; the window passed as data is all
// that is needed here.
void Norv_testWindow_c::remoteEventCallback(int, void* data) {
  norvwin::remoteEvent(static_cast<Norv_testWindow_c*>(data));
}

void Norv_testWindow_c::internalEventCallback(int, void* data) {
  norvwin::internalEvent(static_cast<Norv_testWindow_c*>(data));
}

void Norv_testWindow_c::putWidget(const char* key, const char* value) {
  // The length includes the closing zero, so "GO" is sent as three bytes.
  eventClient->put(eventClient->getPath(), key, value, static_cast<int>(std::strlen(value)) + 1);
}

void Norv_testWindow_c::inputCallback(Fl_Widget* widget, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  ++w->inputCallbacks;
  // Both inputs share this callback, so the widget's address decides the key.
  w->putWidget(widget == w->first ? FIRST : SECOND, static_cast<Fl_Input*>(widget)->value());
}

void Norv_testWindow_c::checkCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  w->putWidget(CHECK, w->check->value() ? Norv_eventHandler_c::SET : Norv_eventHandler_c::UNSET);
}

void Norv_testWindow_c::choiceCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  // Sixteen bytes hold any 32-bit int: at most ten digits, a sign and the closing zero.
  char item[16];
  std::snprintf(item, sizeof item, "%d", w->choice->value());
  w->putWidget(CHOICE, item);
}

// Runs here when pressed and in every other copy when its key arrives; only
// the copy in control passes it on, so it never comes back.
void Norv_testWindow_c::doSelfCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  // Counted before the control check, so copies that are not in control record their runs too.
  ++w->doSelfRuns;
  if (w->controlState == IN_CONTROL) w->putWidget(DOSELF, "GO");
}

void Norv_testWindow_c::radioCallback(Fl_Widget* widget, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  w->eventClient->putRadioSet(w->eventClient->getPath(), widget == w->radioA ? RADIO_A : RADIO_B);
}

void Norv_testWindow_c::listCallback(Fl_Widget*, void* data) {
  auto* w = static_cast<Norv_testWindow_c*>(data);
  // Browser lines count from 1, so picking "two" puts "2".
  w->putWidget(LIST, std::to_string(w->list->value()).c_str());
}

void Norv_testWindow_c::typeInto(int which, const char* text) {
  Fl_Input* in = which == 2 ? second : first;
  // Setting a value from code does not run an FLTK callback, hence the explicit call. Any number
  // other than 2 means the first input.
  in->value(text);
  in->do_callback();
}

void Norv_testWindow_c::setCheck(int on) {
  check->value(on);
  check->do_callback();
}

void Norv_testWindow_c::pickChoice(int item) {
  choice->value(item);
  choice->do_callback();
}

void Norv_testWindow_c::pressDoSelf() { doSelf->do_callback(); }

void Norv_testWindow_c::pickRadio(char which) {
  Fl_Button* b = which == 'b' ? radioB : radioA;
  // Sets this button and clears the other one in its group, as a click would, before the callback
  // runs.
  b->setonly();
  b->do_callback();
}

void Norv_testWindow_c::pickLine(int line) {
  list->deselect();
  list->select(line);
  list->do_callback();
}

void Norv_testWindow_c::toggleShare() {
  // FLTK flips a check button before it runs the callback, so the same order is kept here.
  if (shareView) shareView->value(!shareView->value());
  shareCallback(shareView, this);
}

void Norv_testWindow_c::pressControl() { controlCallback(controlButton, this); }

std::string Norv_testWindow_c::describe() const {
  // Can be called before build(): widgets that do not exist yet are reported as -1 or as empty
  // text.
  const std::string lines = list ? driver::selectedLines(*list) : "";
  char line[2048];
  // snprintf() cuts the line at 2047 characters, so overlong input text costs the fields at the
  // end first. The arguments must stay in the order of the names in the format.
  std::snprintf(line, sizeof line,
                "first=%s|second=%s|check=%d|choice=%d|doself=%d|inputcb=%d|control=%d|waiting=%d|share=%d|"
                "shareview=%d|shareactive=%d|groupactive=%d|buttonactive=%d|id=%d|path=%s|server=%s|port=%d|"
                "user=%s|events=%d|connected=%d|radio=%s|list=%s",
                first ? first->value() : "", second ? second->value() : "", check ? check->value() : -1,
                choice ? choice->value() : -1, doSelfRuns, inputCallbacks, controlState, waitingForControl,
                shareState, shareView ? shareView->value() : -1, shareView ? shareView->active() : -1,
                controlGroup ? controlGroup->active() : -1, controlButton ? controlButton->active() : -1, id,
                pathName ? pathName : "", collabServerIP ? collabServerIP : "", collabServerPort,
                userName ? userName : "", static_cast<int>(events.size()),
                eventClient ? eventClient->connectStatus : 0,
                radioA && radioA->value() ? (radioB->value() ? "ab" : "a") : (radioB && radioB->value() ? "b" : ""),
                lines.c_str());
  return line;
}
