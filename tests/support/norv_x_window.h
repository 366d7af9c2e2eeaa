#ifndef NORV_X_WINDOW_H
#define NORV_X_WINDOW_H

#include <string>

namespace norvtest {

// What a window manager does when the user closes a window: a
// WM_DELETE_WINDOW message to the window (an X window id in decimal, as
// xdotool prints it) on the display DISPLAY names. False when it could not
// be sent.
bool closeWindow(const std::string& window);

// The pixels of a rectangle of a window (an X window id in decimal) as the
// X server holds them now, 32 bits per pixel: two readings are equal when
// nothing in the rectangle was drawn anew. "" when it cannot be read.
std::string windowPixels(const std::string& window, int x, int y, int width, int height);

// The first shown top-level window whose name matches `pattern` (an
// xdotool regular expression), waiting up to timeoutMs; "" when none came.
// (A hidden FLTK window has no X window: one shown again has a new id.)
std::string windowNamed(const std::string& pattern, int timeoutMs = 30000);

}  // namespace norvtest

#endif
