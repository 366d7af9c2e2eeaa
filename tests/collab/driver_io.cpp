/*
 * Gives a window program its command channel: lines from standard input reach a callback from
 * inside FLTK's event loop, and answers leave on standard output. The state is file-wide, so one
 * input, one pair of callbacks and one queue of answers serve the whole program. Dialogs are
 * either routed to output lines or left to FLTK and read from its widget tree. A routed question
 * is answered at once, so its answer must be queued beforehand.
 */
#include "driver_io.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <unistd.h>

#include <cstdio>
#include <deque>

#include "Norv_dialog.h"

namespace driver {

namespace {

std::deque<bool> answers;
std::string inputBuffer;
bool stopped = false;
std::function<void(const std::string&)> onLine;
std::function<void()> onEnd;

void readInput(int fd, void*) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) {
    // A descriptor at end of file stays readable, so without this the event loop would call back
    // endlessly.
    Fl::remove_fd(fd);
    stopped = true;
    if (onEnd) onEnd();
    return;
  }
  inputBuffer.append(buf, static_cast<size_t>(n));
  size_t nl;
  // Checked before each line, because the command just run may have called stop(). A partial line
  // stays buffered until its line feed arrives.
  while (!stopped && (nl = inputBuffer.find('\n')) != std::string::npos) {
    std::string line = inputBuffer.substr(0, nl);
    // Removed before it is run: a command that opens a dialog runs the event loop, which can enter
    // readInput again, and that call must not find the same line.
    inputBuffer.erase(0, nl + 1);
    onLine(line);
  }
}

}  // namespace

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = '~';
  }
  return text;
}

std::string selectedLines(const Fl_Browser& list) {
  std::string out;
  // Browser lines are numbered from 1.
  for (int i = 1; i <= list.size(); ++i)
    if (list.selected(i)) out += std::to_string(i) + ",";
  return out;
}

void reply(const std::string& line) {
  // The leading line feed puts "@@" at the start of a line even after unfinished output.
  std::printf("\n@@%s\n", line.c_str());
  std::fflush(stdout);
}

void routeDialogs() {
  norvSetDialogHooks([](const std::string& text) { reply("MESSAGE " + oneLine(text)); },
                     [](const std::string& text) {
                       bool yes = false;
                       if (!answers.empty()) {
                         yes = answers.front();
                         answers.pop_front();
                       }
                       reply("ASK " + oneLine(text) + (yes ? " =yes" : " =no"));
                       return yes ? 1 : 0;
                     });
}

void queueAnswer(bool yes) { answers.push_back(yes); }

std::string describeDialog() {
  const std::string pending = "|pending=" + std::to_string(norvPendingDialogs());
  Fl_Window* dialog = Fl::modal();
  if (!dialog || !dialog->shown()) return "none" + pending;
  std::string text, buttons;
  bool haveText = false;
  for (int i = 0; i < dialog->children(); ++i) {
    Fl_Widget* c = dialog->child(i);
    if (!c->visible() || !c->label()) continue;
    if (dynamic_cast<Fl_Button*>(c)) {
      buttons += std::string(c->label()) + "@" + std::to_string(c->x()) + "," + std::to_string(c->y()) + "," +
                 std::to_string(c->w()) + "," + std::to_string(c->h()) + ";";
    } else if (!haveText) {
      // The message comes first; the icon box after it.
      text = c->label();
      haveText = true;
    }
  }
  return "xid=" + std::to_string(static_cast<unsigned long>(fl_xid(dialog))) + "|text=" + oneLine(text) +
         "|buttons=" + buttons + pending;
}

void watchInput(std::function<void(const std::string&)> command, std::function<void()> atEnd) {
  onLine = std::move(command);
  onEnd = std::move(atEnd);
  // Registered last, so that both callbacks are in place when input arrives.
  Fl::add_fd(0, FL_READ, readInput);
}

void stop() { stopped = true; }

}  // namespace driver
