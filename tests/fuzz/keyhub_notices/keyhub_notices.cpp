// A window's key/value client reading the notices the server sends
// (forwarded puts and fetch answers), down to its key table: widget values,
// control messages, the key-list catch-up. The first input byte picks the
// window's role; the rest arrives on the client's connection.
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Round_Button.H>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_sharedInterface_c.h"
#include "TESSRAnet_tcpReflectorClient_c.h"
#include "fuzz_support.h"

namespace {

using Table = Norv_eventHandler_c;

// The client of a window whose message connection is the target's socket.
struct WindowClient : Norv_collab_eventDBclient_c {
  WindowClient() : Norv_collab_eventDBclient_c(0) {}
  void useConnection(int fd) { messageLink = new TESSRAnet_tcpReflectorClient_c(fd); }
};

// The widgets of a small window; built once (FLTK needs no display for
// widgets that are never shown).
struct Widgets {
  Fl_Group group{0, 0, 400, 300};
  Fl_Input input{10, 10, 100, 20};
  Fl_Output output{10, 40, 100, 20};
  Fl_Check_Button check{10, 70, 100, 20};
  Fl_Round_Button radioA{10, 100, 100, 20};
  Fl_Round_Button radioB{10, 130, 100, 20};
  Fl_Choice choice{10, 160, 100, 20};
  Widgets() {
    group.end();
    radioA.type(FL_RADIO_BUTTON);
    radioB.type(FL_RADIO_BUTTON);
    choice.add("one|two|three");
  }
};

Widgets& widgets() {
  static Widgets* w = new Widgets;
  return *w;
}

void registerKeys(WindowClient& client) {
  Widgets& w = widgets();
  client.setNoWidgets(12);
  client.manage("_input", &w.input, Table::INPUT_TYPE, 0, nullptr, nullptr);
  client.manage("_output", &w.output, Table::OUTPUT_TYPE, 1, nullptr, nullptr);
  client.manage("_check", &w.check, Table::CHECK_BUTTON_TYPE, 0, nullptr, nullptr);
  client.manage("_radio_a", &w.radioA, Table::RADIO_BUTTON_TYPE, 0, nullptr, nullptr);
  client.manage("_radio_b", &w.radioB, Table::RADIO_BUTTON_TYPE, 0, nullptr, nullptr);
  client.manage("_choice", &w.choice, Table::CHOICE_TYPE, 0, nullptr, nullptr);
  client.manage("_control", nullptr, Table::CONTROL_TYPE, 0, nullptr, nullptr);
  client.setCommonPool(Norv_sharedInterface_c::TPMETER_TEST_LIST);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Dialogs a notice raises are answered at once, yes and no in turn.
  static int answer = 0;
  norvSetDialogHooks([](const std::string&) {}, [](const std::string&) { return answer ^= 1; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > fuzz::kMaxInput) return -1;
  fuzz::SocketPair link;
  if (!link.deliver(data + 1, size - 1)) return 0;

  Norv_sharedInterface_c window;
  window.access = (data[0] & 1) ? Norv_sharedInterface_c::REMOTE_ACCESS : Norv_sharedInterface_c::LOCAL_ACCESS;
  window.shareState = (data[0] & 2) ? Norv_sharedInterface_c::SHARE_STATE_ON : Norv_sharedInterface_c::SHARE_STATE_OFF;
  window.waitingForControl = (data[0] >> 2) & 1;
  auto client = std::make_unique<WindowClient>();
  window.eventClient = client.get();
  client->setPath("norv/window_1");
  registerKeys(*client);
  client->setAccess(window.access);
  client->triggerThisUI(&window);
  client->attachListener();
  client->shareState = window.shareState;
  client->useConnection(link.takeNear());

  // Every notice was sent before the first read; a few reads more see the
  // end of the stream.
  for (int i = 0; i < 4 && client->processMessages() != Norv_collab_eventDBclient_c::CONNECTION_CLOSED; ++i) {
  }
  norvFlushDialogs();
  link.drain();
  return 0;
}
