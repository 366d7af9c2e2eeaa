// norvdeck: the launcher panel, a column of picture buttons under the logo.
// Each button opens one tool window inside this process: the window object
// lives on the button callback's stack, and its drawAndManage() runs a
// nested event loop that serves every window of the process (the panel
// included) and returns only once no window is shown any more.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_Window.H>

#include "Norv_collab_connect_c.h"
#include "Norv_configTest_c.h"
#include "Norv_manage_GUI_c.h"
#include "Norv_perfMonitor_c.h"
#include "Norv_programOptions.h"
#include "norvdeck_pictures.h"

// Set while the window of button 2 (test configuration) or button 4
// (connection) runs its loop: there is only one of each per process.
int CONFIG_UI_UP = 0;
int COLLAB_UI_UP = 0;

namespace {

constexpr char kTitle[] = "Norv";
constexpr int kWidth = 135;
constexpr int kLogoHeight = 50;
constexpr int kButtonHeight = 77;

// The live object behind a set flag. Its loop keeps running after the user
// closed its window (the panel is still shown), so a later press shows that
// window again instead of leaving the button dead for the rest of the process.
Norv_configTest_c* configUI = nullptr;
Norv_collab_connect_c* collabUI = nullptr;

void showAgainIfClosed(Fl_Window* window) {
  if (window && !window->shown()) window->show();
}

}  // namespace

void monitorCallback(Fl_Widget*) {
  Norv_perfMonitor_c monitorUI(Norv_sharedInterface_c::IN_CONTROL);
  monitorUI.drawAndManage();
}

void activeTestCallback(Fl_Widget*) {
  if (CONFIG_UI_UP) {
    if (configUI) showAgainIfClosed(configUI->window);
    return;
  }
  CONFIG_UI_UP = 1;
  Norv_configTest_c configTest(Norv_sharedInterface_c::IN_CONTROL);
  configUI = &configTest;
  configTest.drawAndManage();
  configUI = nullptr;
  CONFIG_UI_UP = 0;
}

void manageCallback(Fl_Widget*) {
  Norv_manage_GUI_c manageUI(Norv_sharedInterface_c::IN_CONTROL);
  manageUI.drawAndManage();
}

void collabCallback(Fl_Widget*) {
  if (COLLAB_UI_UP) {
    if (collabUI) showAgainIfClosed(collabUI->window);
    return;
  }
  COLLAB_UI_UP = 1;
  Norv_collab_connect_c collab;
  collabUI = &collab;
  collab.drawAndManage();
  collabUI = nullptr;
  COLLAB_UI_UP = 0;
}

namespace {

const char kUsage[] =
    "Usage: norvdeck\n"
    "  The launcher: its buttons open the performance monitor, the test\n"
    "  configuration window, the SNMP query window and the connection window.\n"
    "  Needs the per-host key/value server of this host (keyhub on port 13727).\n"
    "  --help  this text\n";

}  // namespace

// Beyond --help and unknown options the command line is not read, not even
// for FLTK's own options.
int main(int argc, char** argv) {
  const int answered = norvAnswerOptions(argc, argv, "norvdeck", kUsage);
  if (answered != NORV_GO_ON) return answered;
  // The pictures outlive the window whose widgets show them.
  Fl_Pixmap logo(NorvLogo);
  Fl_Pixmap monitorPicture(monitor);
  Fl_Pixmap testPicture(Test);
  Fl_Pixmap managePicture(Manage);
  Fl_Pixmap collabPicture(collaborate);

  auto* window = new Fl_Window(kWidth, 360);
  auto* logoBox = new Fl_Box(0, 0, kWidth, kLogoHeight);
  logoBox->image(&logo);

  struct PanelButton {
    Fl_Pixmap* picture;
    Fl_Callback0* callback;
  };
  const PanelButton buttons[] = {{&monitorPicture, monitorCallback},
                                {&testPicture, activeTestCallback},
                                {&managePicture, manageCallback},
                                {&collabPicture, collabCallback}};
  int y = kLogoHeight;
  for (const PanelButton& entry : buttons) {
    auto* button = new Fl_Button(0, y, kWidth, kButtonHeight);
    button->image(entry.picture);
    button->callback(entry.callback);
    y += kButtonHeight;
  }
  window->resizable(window);
  window->end();

  // show(argc, argv) names the window after argv[0] only when no class is
  // set, and FLTK always has a default one: set title and class here.
  static char name[] = "Norv";
  window->xclass(kTitle);
  window->copy_label(kTitle);
  char* showArgs[] = {name, nullptr};
  window->show(1, showArgs);

  const int result = Fl::run();
  delete window;
  return result;
}
