#include "Norv_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <algorithm>
#include <deque>
#include <utility>

namespace {

struct Dialog {
  std::string text;
  // "<window title>: message"; "" for a box that speaks for no window.
  std::string title;
  // Raised by an event rather than by the user's own action.
  bool toFront;
};

struct PendingDialog {
  bool isQuestion;
  Dialog dialog;
  void (*answer)(int, void*);
  void* owner;
};

std::function<void(const std::string&)> messageHook;
std::function<int(const std::string&)> askHook;
std::deque<PendingDialog> pending;
bool timerArmed = false;
// A dialog is on screen: whatever runs now runs inside its nested loop.
bool showing = false;
std::string shownTitle;
// The owner of the dialog on screen (norvMessageLaterOnce, norvAskLater).
const void* shownOwner = nullptr;

void armTimer();

// The window whose session notice is being handled (NorvDialogsSpeakFor).
std::string windowSpokenFor;

std::string titleFor(const char* windowTitle, const char* kind) {
  const std::string window = windowTitle && *windowTitle ? windowTitle : windowSpokenFor;
  if (window.empty()) return "";
  return window + ": " + kind;
}

// ---- Bringing a box to the front

// The source indication of a request that a task list or pager sends for
// the user. Window managers hold back a window that asks for the focus by
// itself (source 1) while the user works elsewhere, and map it unfocused,
// under the window in use: where a box raised by the network was lost.
constexpr long kSourceOfTheUser = 2;
constexpr double kMapCheckSeconds = 0.02;
// 5 s: a window manager under load may take that long to map a window.
constexpr int kMapChecks = 250;
int mapChecksLeft = 0;

Fl_Window* dialogOnScreen() {
  Fl_Window* dialog = showing ? Fl::modal() : nullptr;
  return dialog && dialog->shown() ? dialog : nullptr;
}

bool isMapped(Fl_Window* window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(fl_display, fl_xid(window), &attributes) && attributes.map_state == IsViewable;
}

// Raises the window and asks the window manager to activate it (raise and
// focus). Without a window manager nobody reads the request, and the raise
// alone applies.
void bringToFront(Fl_Window* window) {
  const Window xid = fl_xid(window);
  XRaiseWindow(fl_display, xid);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = xid;
  request.xclient.message_type = XInternAtom(fl_display, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = kSourceOfTheUser;
  request.xclient.data.l[1] = CurrentTime;
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &request);
  XFlush(fl_display);
}

// A window manager drops a request for a window that it does not manage
// yet, and it maps the box some time after FLTK asked for it.
void bringToFrontOnceMapped(void*) {
  Fl_Window* dialog = dialogOnScreen();
  if (dialog && isMapped(dialog)) {
    bringToFront(dialog);
  } else if (--mapChecksLeft > 0) {
    Fl::repeat_timeout(kMapCheckSeconds, bringToFrontOnceMapped);
  }
}

// FLTK drops a click, key or close request for another window of the
// process while a box is up; the box comes to the front instead, so that
// the user sees what the window waits for.
Fl_Event_Dispatch dispatchBefore = nullptr;

bool isUserRequest(int event) { return event == FL_PUSH || event == FL_KEYBOARD || event == FL_CLOSE; }

int callToTheDialog(int event, Fl_Window* window) {
  Fl_Window* dialog = dialogOnScreen();
  if (dialog && window && window->top_window() != dialog && isUserRequest(event)) bringToFront(dialog);
  return dispatchBefore ? dispatchBefore(event, window) : Fl::handle_(event, window);
}

void watchOtherWindows() {
  if (Fl::event_dispatch() == callToTheDialog) return;
  dispatchBefore = Fl::event_dispatch();
  Fl::event_dispatch(callToTheDialog);
}

// Runs FLTK's box `show` (fl_message, fl_choice) for the dialog.
template <typename Show>
int inFltkBox(const Dialog& dialog, Show show) {
  watchOtherWindows();
  if (!dialog.title.empty()) fl_message_title(dialog.title.c_str());
  if (dialog.toFront) {
    mapChecksLeft = kMapChecks;
    Fl::add_timeout(kMapCheckSeconds, bringToFrontOnceMapped);
  }
  const int result = show();
  Fl::remove_timeout(bringToFrontOnceMapped);
  return result;
}

// Runs one dialog. While it is on screen nothing else is shown (FLTK would
// close a second common dialog at once); once it is closed, the queue goes on.
template <typename Show>
int onScreen(const Dialog& dialog, Show show) {
  showing = true;
  shownTitle = dialog.title;
  int result = show();
  showing = false;
  shownTitle.clear();
  if (!pending.empty()) armTimer();
  return result;
}

int showMessage(const Dialog& dialog) {
  return onScreen(dialog, [&dialog] {
    if (messageHook) {
      messageHook(dialog.text);
      return 0;
    }
    return inFltkBox(dialog, [&dialog] {
      fl_message("%s", dialog.text.c_str());
      return 0;
    });
  });
}

int showQuestion(const Dialog& dialog) {
  return onScreen(dialog, [&dialog] {
    if (askHook) return askHook(dialog.text) ? 1 : 0;
    return inFltkBox(dialog, [&dialog] {
      return fl_choice("%s", "No", "Yes", nullptr, dialog.text.c_str()) == 1 ? 1 : 0;
    });
  });
}

// Shows the front dialog; false when one is on screen already or none waits.
bool showNext() {
  if (showing || pending.empty()) return false;
  PendingDialog next = std::move(pending.front());
  pending.pop_front();
  shownOwner = next.owner;
  if (next.isQuestion) {
    int yes = showQuestion(next.dialog);
    shownOwner = nullptr;
    if (next.answer) next.answer(yes, next.owner);
  } else {
    showMessage(next.dialog);
    shownOwner = nullptr;
  }
  return true;
}

// A dialog on screen arms the timer again when it closes. Arming it here
// instead would hand FLTK 1.3 a zero-length timer that it runs again and
// again inside the dialog's loop, which then never serves the dialog.
void onTimer(void*) {
  timerArmed = false;
  showNext();
}

void armTimer() {
  if (timerArmed) return;
  timerArmed = true;
  Fl::add_timeout(0.0, onTimer);
}

}  // namespace

void norvMessage(const char* text) {
  // A box asked for while another is up would be closed unseen: it waits.
  if (showing) {
    norvMessageLater(text);
    return;
  }
  showMessage(Dialog{text ? text : "", "", false});
}

int norvAsk(const char* text) { return showQuestion(Dialog{text ? text : "", "", false}); }

void norvMessageLater(const char* text, const char* windowTitle) {
  pending.push_back(PendingDialog{false, Dialog{text ? text : "", titleFor(windowTitle, "message"), true}, nullptr,
                                  nullptr});
  if (!showing) armTimer();
}

bool norvMessageLaterOnce(const void* owner, const char* text, const char* windowTitle) {
  auto ownBox = [owner](const PendingDialog& d) { return !d.isQuestion && d.owner == owner; };
  if (owner && ((showing && shownOwner == owner) || std::any_of(pending.begin(), pending.end(), ownBox)))
    return false;
  pending.push_back(PendingDialog{false, Dialog{text ? text : "", titleFor(windowTitle, "message"), true}, nullptr,
                                  const_cast<void*>(owner)});
  if (!showing) armTimer();
  return true;
}

void norvAskLater(const char* text, void (*answer)(int, void*), void* owner, const char* windowTitle) {
  pending.push_back(PendingDialog{true, Dialog{text ? text : "", titleFor(windowTitle, "question"), true}, answer, owner});
  if (!showing) armTimer();
}

NorvDialogsSpeakFor::NorvDialogsSpeakFor(const char* windowTitle) : outer_(windowSpokenFor) {
  windowSpokenFor = windowTitle ? windowTitle : "";
}

NorvDialogsSpeakFor::~NorvDialogsSpeakFor() { windowSpokenFor = outer_; }

void norvForgetDialogs(void* owner) {
  if (!owner) return;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [owner](const PendingDialog& d) { return d.owner == owner; }),
                pending.end());
}

void norvFlushDialogs() {
  while (showNext()) {
  }
}

int norvPendingDialogs() { return static_cast<int>(pending.size()); }

void norvSetDialogHooks(std::function<void(const std::string&)> message,
                        std::function<int(const std::string&)> ask) {
  messageHook = std::move(message);
  askHook = std::move(ask);
}

std::string norvDialogTitle() { return showing ? shownTitle : ""; }
