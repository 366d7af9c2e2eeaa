#include "Norv_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace {

struct Dialog {
  std::string text;
  // The title of the window the box speaks for; "" for none.
  std::string window;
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
std::string textOnScreen;

void armTimer();

// The window whose session notice is being handled (NorvDialogsSpeakFor).
std::string windowSpokenFor;

Dialog dialogFor(const char* text, const char* windowTitle, const char* kind, bool toFront) {
  const std::string window = windowTitle && *windowTitle ? windowTitle : windowSpokenFor;
  return Dialog{text ? text : "", window, window.empty() ? "" : window + ": " + kind, toFront};
}

// ---- Fitting a box on the screen

// FLTK sizes its box to the longest line of the text, however wide: a
// line of 1,500 pixels put the end of the text and the buttons off a
// 1,280-pixel screen. The text shown is broken into lines that fit; the
// text itself, as the caller gave it, is not changed.

// A line that the eye follows without losing its place.
constexpr int kReadableLine = 720;
// Room that the box takes around its text (icon, margins, buttons, the
// window manager's frame).
constexpr int kBoxSidesWidth = 140;
constexpr int kBoxTopAndButtonsHeight = 150;

struct TextRoom {
  int width;
  int lines;
};

// The room for the text of a box on the screen the pointer is on. FLTK's
// box uses its default label font.
TextRoom textRoom() {
  fl_open_display();
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h);
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  const int lineHeight = std::max(1, fl_height());
  return TextRoom{std::max(1, w - kBoxSidesWidth), std::max(1, (h - kBoxTopAndButtonsHeight) / lineHeight)};
}

double widthOf(const std::string& text) { return fl_width(text.data(), static_cast<int>(text.size())); }

size_t nextCharacter(const std::string& text, size_t at) {
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The longest start of `word` that fits in `width` (at least one character).
size_t fittingPart(const std::string& word, int width) {
  size_t end = nextCharacter(word, 0);
  for (size_t next = end; next < word.size(); end = next) {
    next = nextCharacter(word, end);
    if (widthOf(word.substr(0, next)) > width) break;
  }
  return std::min(end, word.size());
}

// One line of the text (no line break in it) as lines of at most `width`,
// broken between words, and inside a word longer than a line.
void breakLine(const std::string& line, int width, std::vector<std::string>& lines) {
  std::string current;
  size_t at = 0;
  while (at <= line.size()) {
    size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    std::string word = line.substr(at, blank - at);
    const std::string joined = current.empty() ? word : current + " " + word;
    if (widthOf(joined) <= width) {
      current = joined;
    } else {
      if (!current.empty()) lines.push_back(current);
      while (widthOf(word) > width) {
        const size_t part = fittingPart(word, width);
        lines.push_back(word.substr(0, part));
        word.erase(0, part);
      }
      current = word;
    }
    at = blank + 1;
  }
  lines.push_back(current);
}

std::vector<std::string> linesOf(const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find('\n', at);
    breakLine(text.substr(at, end == std::string::npos ? std::string::npos : end - at), width, lines);
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

// The text as the box shows it: lines of a readable width, wider ones when
// that many lines would not fit the screen's height, and as a last resort
// the lines that fit with "..." after them.
std::string displayedText(const std::string& text) {
  const TextRoom room = textRoom();
  std::vector<std::string> lines = linesOf(text, std::min(kReadableLine, room.width));
  if (static_cast<int>(lines.size()) > room.lines) lines = linesOf(text, room.width);
  if (static_cast<int>(lines.size()) > room.lines) {
    lines.resize(static_cast<size_t>(room.lines));
    lines.back() = "...";
  }
  std::string shown;
  for (const std::string& line : lines) shown += (shown.empty() ? "" : "\n") + line;
  return shown;
}

// ---- The window a box belongs to

Fl_Window* shownWindowTitled(const std::string& title) {
  if (title.empty()) return nullptr;
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->label() && title == w->label() && !w->modal()) return w;
  return nullptr;
}

// A box is transient for the window it speaks for: the window manager
// keeps it over that window and shows it as that window's. FLTK makes a
// new box transient for the first window of its list.
void belongTo(const std::string& windowTitle) {
  if (Fl_Window* window = shownWindowTitled(windowTitle)) Fl::first_window(window);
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
  belongTo(dialog.window);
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
  textOnScreen = dialog.text;
  // What the box's loop runs meanwhile (another window's notice, a timer)
  // does not speak for the window whose action raised the box.
  const std::string speaker = std::exchange(windowSpokenFor, "");
  int result = show();
  windowSpokenFor = speaker;
  showing = false;
  shownTitle.clear();
  textOnScreen.clear();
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
      fl_message("%s", displayedText(dialog.text).c_str());
      return 0;
    });
  });
}

int showQuestion(const Dialog& dialog) {
  return onScreen(dialog, [&dialog] {
    if (askHook) return askHook(dialog.text) ? 1 : 0;
    return inFltkBox(dialog, [&dialog] {
      return fl_choice("%s", "No", "Yes", nullptr, displayedText(dialog.text).c_str()) == 1 ? 1 : 0;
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
  showMessage(dialogFor(text, nullptr, "message", false));
}

int norvAsk(const char* text) { return showQuestion(dialogFor(text, nullptr, "question", false)); }

namespace {
void queueLater(PendingDialog dialog) {
  pending.push_back(std::move(dialog));
  if (!showing) armTimer();
}
}  // namespace

void norvMessageLater(const char* text, const char* windowTitle) {
  queueLater(PendingDialog{false, dialogFor(text, windowTitle, "message", true), nullptr, nullptr});
}

bool norvMessageLaterOnce(const void* owner, const char* text, const char* windowTitle) {
  auto ownBox = [owner](const PendingDialog& d) { return !d.isQuestion && d.owner == owner; };
  if (owner && ((showing && shownOwner == owner) || std::any_of(pending.begin(), pending.end(), ownBox)))
    return false;
  queueLater(PendingDialog{false, dialogFor(text, windowTitle, "message", true), nullptr, const_cast<void*>(owner)});
  return true;
}

void norvAskLater(const char* text, void (*answer)(int, void*), void* owner, const char* windowTitle) {
  queueLater(PendingDialog{true, dialogFor(text, windowTitle, "question", true), answer, owner});
}

void norvWithdrawMessage(const char* text) {
  const std::string withdrawn = text ? text : "";
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&withdrawn](const PendingDialog& d) {
                                 return !d.isQuestion && d.dialog.text == withdrawn;
                               }),
                pending.end());
  if (textOnScreen != withdrawn) return;
  // FLTK's box ends its loop once its window is hidden.
  if (Fl_Window* dialog = dialogOnScreen()) dialog->hide();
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
