#ifndef NORV_TEST_DRIVER_IO_H
#define NORV_TEST_DRIVER_IO_H

#include <functional>
#include <string>

class Fl_Browser;

// The program side of a DrivenProgram: a window program reads commands as
// lines on standard input while its event loop runs, and answers with lines
// beginning with "@@" on standard output.
namespace driver {

// A text on one answer line: its line feeds become '~'.
std::string oneLine(std::string text);

// The lines a list shows picked: "2,5," ("" for none).
std::string selectedLines(const Fl_Browser& list);

// Writes "\n@@<line>\n" and flushes.
void reply(const std::string& line);

// Shows every dialog as "@@MESSAGE text" or "@@ASK text =yes|no"; a question
// takes the next queued answer, and no when none is queued.
void routeDialogs();
void queueAnswer(bool yes);

// The common dialog that FLTK shows right now, read from its widget tree:
// "xid=<X window>|text=<its message>|buttons=<label@x,y,w,h;...>|pending=<n>"
// (button geometry inside the dialog), or "none|pending=<n>" when no dialog
// is on screen. Line feeds of the message become '~'.
std::string describeDialog();

// Runs `command` for each line that arrives on standard input; at the end of
// the input runs `atEnd` once. After stop() no further line is run.
void watchInput(std::function<void(const std::string&)> command, std::function<void()> atEnd);
void stop();

}  // namespace driver

#endif
