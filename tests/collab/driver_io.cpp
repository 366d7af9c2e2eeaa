#include "driver_io.h"

#include <FL/Fl.H>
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
    Fl::remove_fd(fd);
    stopped = true;
    if (onEnd) onEnd();
    return;
  }
  inputBuffer.append(buf, static_cast<size_t>(n));
  size_t nl;
  while (!stopped && (nl = inputBuffer.find('\n')) != std::string::npos) {
    std::string line = inputBuffer.substr(0, nl);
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

void reply(const std::string& line) {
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

void watchInput(std::function<void(const std::string&)> command, std::function<void()> atEnd) {
  onLine = std::move(command);
  onEnd = std::move(atEnd);
  Fl::add_fd(0, FL_READ, readInput);
}

void stop() { stopped = true; }

}  // namespace driver
