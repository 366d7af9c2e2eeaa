#ifndef NORV_SHAREDWINDOW_H
#define NORV_SHAREDWINDOW_H

// The steps every shared window takes (bandwidth test, SNMP query,
// performance monitor), written once. A window keeps its own members and
// static callbacks and hands each step to the function of the same name
// here, with a description of what differs between the window kinds.

#include <FL/Fl_Widget.H>

#include <string>

class Fl_Widget;
class Fl_Window;
class Fl_Button;
class Fl_Check_Button;
class Norv_sharedInterface_c;

struct Norv_windowKind {
  const char* pathFormat;     // default window path, from host name and number: "%s_perfmon_%d"
  const char* counterKey;     // per-host window counter
  const char* listKey;        // session list the window is published in
  const char* controlKey;     // key of the control messages
  const char* shareFailText;  // shown when sharing fails
  const char* overrideText;   // shown to the owner after an override; null for none
  const char* idMessage;      // printed when numbered: "\nPerf monitor Id # %d\n"
};

// The copy takes / gives up the control token (widgets follow).
void norvGainControl(Norv_sharedInterface_c* window);
void norvLoseControl(Norv_sharedInterface_c* window);

namespace norvwin {

using FdCallback = void (*)(int, void*);

// The steps of construction after TESSRAinit(): both clients (the per-host
// one connected; this waits until the per-host server answers), role,
// access, share state and the default path.
void construct(Norv_sharedInterface_c* w, int role, const Norv_windowKind& kind);

// A copy of `path`, or the default path when null; then handed to the
// collaboration client.
void setPath(Norv_sharedInterface_c* w, const Norv_windowKind& kind, const char* path);

// registerWidgets(): the steps before and after the window's own manage()
// calls.
void beginRegistration(Norv_sharedInterface_c* w, const Norv_windowKind& kind);
void endRegistration(Norv_sharedInterface_c* w, const Norv_windowKind& kind);

// drawAndManage(): "Share View" (owner copy only: null in a viewer copy;
// built inactive) as the last widget of the control group, and the control
// button after the group has ended.
Fl_Check_Button* addShareView(Norv_sharedInterface_c* w, int x, int y, int width, int height, Fl_Callback* cb);
Fl_Button* addControlButton(Norv_sharedInterface_c* w, int x, int y, int width, int height, Fl_Callback* cb);

// drawAndManage() from registerWidgets() to show(): registration, the
// per-host watch, the role's widget states; then shows `window` titled
// `title`. run() does the same and returns Fl::run().
void showWindow(Norv_sharedInterface_c* w, Fl_Window* window, const char* title, FdCallback internalEvent,
                FdCallback remoteEvent);
int run(Norv_sharedInterface_c* w, Fl_Window* window, const char* title, FdCallback internalEvent,
        FdCallback remoteEvent);

// The callbacks.
void share(Norv_sharedInterface_c* w, const Norv_windowKind& kind, FdCallback remoteEvent);
void requestControl(Norv_sharedInterface_c* w, const Norv_windowKind& kind);
void remoteEvent(Norv_sharedInterface_c* w);

// The answer to the control request has come (the token, a refusal, or the
// owner's override): the box that asked the user to wait goes away.
void stopWaitingForControl(Norv_sharedInterface_c* w);
void internalEvent(Norv_sharedInterface_c* w);

// The setters called back by the per-host key table.
void setUserName(Norv_sharedInterface_c* w, const char* name);
void setCollabServerIp(Norv_sharedInterface_c* w, const char* host);
void setCollabServerPort(Norv_sharedInterface_c* w, int port);
void setInterfaceId(Norv_sharedInterface_c* w, const Norv_windowKind& kind, int id);

// True when the text an input of the window shows is this copy's own: its
// user confirmed it last (`own`), or typed it without confirming it (it
// differs from what is stored under `key`); false when it is a value
// another copy put.
bool isOwnText(const Norv_sharedInterface_c* w, const char* key, const char* shown, const std::string& own);

// The title of the copy's window ("" before the window is built): the
// boxes raised for the copy by the network are named after it.
const char* windowTitle(const Norv_sharedInterface_c* w);

// The owner copy's host: the host name at the front of the window's path
// (the format's "%s"); "" when the path is not one of the kind's.
std::string ownerHost(const Norv_sharedInterface_c* w, const Norv_windowKind& kind);

// A host named in a shared field, as this copy must reach it: in a
// viewer copy a loopback name (norvIsLoopbackName) means the owner copy's
// host; any other name, and every name in the owner copy, is itself.
std::string hostAsMeant(const Norv_sharedInterface_c* w, const Norv_windowKind& kind, const std::string& host);

// Destruction: watches removed, queued dialogs of the window dropped, both
// clients and the owned texts released. The widgets belong to the window's
// Fl_Window.
void destroy(Norv_sharedInterface_c* w);

}  // namespace norvwin

#endif
