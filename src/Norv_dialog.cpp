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
bool showing = false;

void showMessage(const std::string& text) {
  if (messageHook) {
    messageHook(text);
  } else {
    fl_message("%s", text.c_str());
  }
}

int showQuestion(const std::string& text) {
  if (askHook) return askHook(text) ? 1 : 0;
  return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1 ? 1 : 0;
}

void armTimer();

// Shows the front dialog. A dialog already on screen (this runs inside its
// nested loop) defers the next one until it is closed.
bool showNext() {
  if (showing || pending.empty()) return false;
  PendingDialog next = std::move(pending.front());
  pending.pop_front();
  showing = true;
  if (next.isQuestion) {
    int yes = showQuestion(next.text);
    showing = false;
    if (next.answer) next.answer(yes, next.owner);
  } else {
    showMessage(next.text);
    showing = false;
  }
  return true;
}

void onTimer(void*) {
  timerArmed = false;
  showNext();
  if (!pending.empty()) armTimer();
}

void armTimer() {
  if (timerArmed) return;
  timerArmed = true;
  Fl::add_timeout(0.0, onTimer);
}

}  // namespace

void norvMessage(const char* text) { showMessage(text ? text : ""); }

int norvAsk(const char* text) { return showQuestion(text ? text : ""); }

void norvMessageLater(const char* text) {
  pending.push_back(PendingDialog{false, text ? text : "", nullptr, nullptr});
  armTimer();
}

void norvAskLater(const char* text, void (*answer)(int, void*), void* owner) {
  pending.push_back(PendingDialog{true, text ? text : "", answer, owner});
  armTimer();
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
