#ifndef NORV_EVENT_LOOP_H
#define NORV_EVENT_LOOP_H

// Waiting inside a test that runs windows of its own: the event loop must
// keep running meanwhile, or the windows neither draw nor read their
// connections.

#include <FL/Fl.H>

#include <chrono>

namespace norvtest {

// Runs the event loop until cond() holds (true) or timeoutSec passed (false).
template <typename F>
bool pumpUntil(F cond, double timeoutSec = 15.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Fl::wait(0.01);
  }
  return true;
}

// Runs the event loop for `seconds`.
inline void pumpFor(double seconds) {
  pumpUntil([] { return false; }, seconds);
}

}  // namespace norvtest

#endif
