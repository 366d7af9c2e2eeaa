#ifndef NORV_TEXT_ROWS_H
#define NORV_TEXT_ROWS_H

// What a text widget shows, read back from the X server: how many rows of
// text it has drawn. A text cut off at the box edge fills one row where the
// same text wrapped inside the box fills several.

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <memory>

// fl_draw.H brings in Xlib, whose macros clash with names of the test framework.
#undef None
#undef Bool
#undef Status

namespace norvtest {

// Draws the whole of `window` on the display: runs the event loop until a
// flush has drawn it. FLTK draws a shown window only once the X server has
// exposed it (until then a flush leaves it damaged), which on a busy host
// can take a while. False when it was not drawn within timeoutSec.
inline bool drawnOnDisplay(Fl_Window* window, double timeoutSec = 10.0) {
  if (window == nullptr || !window->shown()) return false;
  window->redraw();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
  for (;;) {
    Fl::flush();
    if (window->damage() == 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    Fl::wait(0.01);
  }
}

// The number of separate bands of rows that hold dark (text) pixels inside
// the widget's frame; -1 when the widget is not shown or cannot be read.
inline int textRowsDrawn(Fl_Widget* widget) {
  Fl_Window* window = widget->window();
  if (!drawnOnDisplay(window)) return -1;
  constexpr int kFrame = 3;  // the box's border and the text margin
  const int w = widget->w() - 2 * kFrame;
  const int h = widget->h() - 2 * kFrame;
  if (w <= 0 || h <= 0) return -1;
  window->make_current();
  std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, widget->x() + kFrame, widget->y() + kFrame, w, h));
  if (!pixels) return -1;
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < h; ++y) {
    bool ink = false;
    for (int x = 0; x < w && !ink; ++x) {
      const uchar* p = &pixels[(y * w + x) * 3];
      ink = p[0] + p[1] + p[2] < 3 * 100;
    }
    if (ink && !inBand) ++bands;
    inBand = ink;
  }
  return bands;
}

}  // namespace norvtest

#endif
