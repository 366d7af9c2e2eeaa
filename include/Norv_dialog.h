#ifndef NORV_DIALOG_H
#define NORV_DIALOG_H

#include <functional>
#include <string>

// Every message box and question of the system goes through here. Texts are
// always shown as data ("%s"), never as a format, so a text that came from
// the network cannot steer the formatting.
//
// FLTK shows one common dialog at a time: a second fl_ask() opened while the
// first is up answers "No" at once. Anything raised while a socket notice is
// being handled is therefore queued (the *Later forms) and shown from a
// zero-length timer, one at a time, outside the client's process(); what is
// queued while a dialog is on screen waits until that one is closed.
//
// While a dialog is on screen FLTK takes no click, key or close request in
// the process's other windows; each of them brings the dialog to the front
// instead, so that the user sees what the window waits for.
//
// A box shows its text over as many lines as it takes to lie, buttons
// included, within the screen; the text itself is not changed. A box that
// speaks for a window (a title given, or a NorvDialogsSpeakFor alive) is
// named "<window title>: message" (or ": question") and is transient for
// the shown window of that title.

// Shows a message box now (modal), named after the window of the
// NorvDialogsSpeakFor alive, if any. While another dialog is on screen it
// is queued instead (FLTK would close it unseen).
void norvMessage(const char* text);

// Asks a yes/no question now (modal), named as norvMessage names a box.
// 1 for yes, 0 for no.
int norvAsk(const char* text);

// Queues a message box; it is shown from the event loop after the current
// callback returns, after every dialog queued before it. A queued box comes
// to the front once it is on screen (it answers an event from the network,
// which the user may be looking away from), and, given the title of the
// window it speaks for, is named "<window title>: message", so that a task
// list tells which window asks.
void norvMessageLater(const char* text, const char* windowTitle = nullptr);

// norvMessageLater for the boxes that `owner` raises for each of a stream of
// events (a peer's puts, say): while one of its boxes waits or is on
// screen, a further one is not queued (false), so the stream never piles up
// boxes that the user would have to close one by one. True when queued.
bool norvMessageLaterOnce(const void* owner, const char* text, const char* windowTitle = nullptr);

// Queues a question, shown as a queued box is ("<window title>: question").
// `answer` runs with 1 (yes) or 0 (no) and `owner` once the user has
// answered; it never runs once norvForgetDialogs(owner) was called.
void norvAskLater(const char* text, void (*answer)(int yes, void* owner), void* owner,
                  const char* windowTitle = nullptr);

// While one lives, a box raised without a title is named after this
// window: a window handles its session notices and its user's actions
// inside one, so that a box raised deep down by what they set off (a test
// object refusing a Start) still tells which window it speaks for.
class NorvDialogsSpeakFor {
 public:
  explicit NorvDialogsSpeakFor(const char* windowTitle);
  ~NorvDialogsSpeakFor();
  NorvDialogsSpeakFor(const NorvDialogsSpeakFor&) = delete;
  NorvDialogsSpeakFor& operator=(const NorvDialogsSpeakFor&) = delete;

 private:
  std::string outer_;
};

// Takes away a message box whose text no longer holds (a "please wait"
// that was answered): closed when it is on screen, dropped when queued, so
// that what came after it shows at once.
void norvWithdrawMessage(const char* text);

// Drops every queued dialog of `owner` (an object about to be destroyed),
// its norvMessageLaterOnce boxes included. Other queued messages are owned
// by nobody and stay.
void norvForgetDialogs(void* owner);

// Shows every queued dialog now, in order. The event loop does this by
// itself; tests call it to run the queue without a display loop.
void norvFlushDialogs();

// Number of dialogs still queued.
int norvPendingDialogs();

// Test seam: replaces the FLTK boxes. A null function restores the box.
void norvSetDialogHooks(std::function<void(const std::string&)> message,
                        std::function<int(const std::string&)> ask);

// The title of the dialog on screen, also while a hook stands in for it;
// "" when none is shown or it has none.
std::string norvDialogTitle();

#endif
