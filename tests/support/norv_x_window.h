#ifndef NORV_X_WINDOW_H
#define NORV_X_WINDOW_H

#include <string>

namespace norvtest {

// What a window manager does when the user closes a window: a
// WM_DELETE_WINDOW message to the window (an X window id in decimal, as
// xdotool prints it) on the display DISPLAY names. False when it could not
// be sent.
bool closeWindow(const std::string& window);

}  // namespace norvtest

#endif
