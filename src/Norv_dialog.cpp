#include "Norv_dialog.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <deque>
#include <utility>

namespace {

struct PendingDialog {
  bool isQuestion;
  std::string text;
  void (*answer)(int, void*);
  void* owner;
};

std::function<void(const std::string&)> messageHook;
std::function<int(const std::string&)> askHook;
std::deque<PendingDialog> pending;
bool timerArmed = false;
// A dialog is on screen: whatever runs now runs inside its nested loop.
bool showing = false;

void armTimer();

// Runs one dialog. While it is on screen nothing else is shown (FLTK would
// close a second common dialog at once); once it is closed, the queue goes on.
template <typename Show>
int onScreen(Show show) {
  showing = true;
  int result = show();
  showing = false;
  if (!pending.empty()) armTimer();
  return result;
}

int showMessage(const std::string& text) {
  return onScreen([&text] {
    if (messageHook) {
      messageHook(text);
    } else {
      fl_message("%s", text.c_str());
    }
    return 0;
  });
}

int showQuestion(const std::string& text) {
  return onScreen([&text] {
    if (askHook) return askHook(text) ? 1 : 0;
    return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1 ? 1 : 0;
  });
}

// Shows the front dialog; false when one is on screen already or none waits.
bool showNext() {
  if (showing || pending.empty()) return false;
  PendingDialog next = std::move(pending.front());
  pending.pop_front();
  if (next.isQuestion) {
    int yes = showQuestion(next.text);
    if (next.answer) next.answer(yes, next.owner);
  } else {
    showMessage(next.text);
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
  showMessage(text ? text : "");
}

int norvAsk(const char* text) { return showQuestion(text ? text : ""); }

void norvMessageLater(const char* text) {
  pending.push_back(PendingDialog{false, text ? text : "", nullptr, nullptr});
  if (!showing) armTimer();
}

void norvAskLater(const char* text, void (*answer)(int, void*), void* owner) {
  pending.push_back(PendingDialog{true, text ? text : "", answer, owner});
  if (!showing) armTimer();
}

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
