#ifndef NORV_REAL_DIALOG_H
#define NORV_REAL_DIALOG_H

// FLTK's own dialog boxes of a driven window program (--real-dialogs) on
// the test's X server: what a box shows, read from the box's widgets in the
// program, and a click on one of its buttons sent through the X server as
// a user's click.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driven_program.h"
#include "norv_child_process.h"

// Everything a program printed on standard output.
inline std::string outputOf(const std::vector<std::string>& argv) {
  norvtest::ChildProcess child;
  if (!child.start(argv)) return "";
  std::string all, line;
  while (child.readLine(&line, 10000)) all += line + "\n";
  child.wait(10000);
  return all;
}

// The dialog a driven window shows, once `check` holds for it (or 20 s).
template <typename F>
std::string dialogWhen(DrivenProgram& p, F check) {
  std::string d;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    p.send("dialog");
    d = p.waitFor("@@DIALOG ", 5000);
    d = d.empty() ? "" : d.substr(9);
    if (check(d)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return d;
}

inline bool isOn(const std::string& dialog) { return dialog.rfind("xid=", 0) == 0; }

// Clicks the middle of the dialog's button `label` through the X server.
inline bool click(const std::string& dialog, const std::string& label) {
  const std::string buttons = field(dialog, "buttons");
  const size_t at = buttons.find(label + "@");
  if (at == std::string::npos) return false;
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(buttons.c_str() + at + label.size() + 1, "%d,%d,%d,%d", &x, &y, &w, &h) != 4) return false;
  norvtest::ChildProcess xdotool;
  return xdotool.start({"/usr/bin/xdotool", "mousemove", "--window", field(dialog, "xid"), std::to_string(x + w / 2),
                        std::to_string(y + h / 2), "click", "1"},
                       false) &&
         xdotool.wait(10000) == 0;
}

inline bool viewable(const std::string& xid) {
  return outputOf({"/usr/bin/xwininfo", "-id", xid}).find("Map State: IsViewable") != std::string::npos;
}

#endif
