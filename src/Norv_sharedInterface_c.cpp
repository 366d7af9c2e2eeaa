/*
 * Runs the common behaviour of windows that an owner controls and viewers follow, as functions on
 * one window object and a kind that holds its keys, formats and texts. The window is constructed
 * first, then its widgets are made and registered, and showWindow() puts the sockets on FLTK's
 * event loop. From there, remoteEvent() and internalEvent() handle incoming messages and take a
 * closed connection off the loop. The access field separates owner from viewer in most decisions.
 * destroy() undoes the watches before it deletes the clients.
 */
#include "Norv_sharedInterface_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Norv_text.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_internalControl_c.h"
#include "Norv_peers.h"
#include "Norv_process.h"
#include "Norv_sharedWindow.h"
#include "TESSRAdb_server_c.h"

namespace {

constexpr char kInternalsCache[] = "Norv_INTERNALS";
constexpr char kRequestSent[] =
    "The control request has been sent for authentification. Please wait for the response";
constexpr char kCollabLost[] =
    "The connection to the collaboration server was lost. Check \"Share View\" again once it runs.";
// A viewer copy joins again when its host's connection window tells it that
// the host is in the session again, which only Connect does.
constexpr char kViewerCollabLost[] =
    "The connection to the collaboration server was lost.\n"
    "This copy no longer follows the owner: press Connect in the connection window once the server runs, and it "
    "joins again.";
constexpr int kRegisteredSlots = 20;

// The format must take a string and then an int. If it cannot be formatted, the host alone is
// returned.
std::string formatPath(const char* format, const std::string& host, int id) {
  int n = std::snprintf(nullptr, 0, format, host.c_str(), id);
  if (n < 0) return host;
  // The first call only measures. With "%s/%d", host "box" and id 12 it counts 6 characters; the
  // seventh byte is for the terminator snprintf writes, and is cut off afterwards.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), format, host.c_str(), id);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool isOwner(const Norv_sharedInterface_c* w) { return w->access == Norv_sharedInterface_c::LOCAL_ACCESS; }

}  // namespace

namespace norvwin {

void construct(Norv_sharedInterface_c* w, int role, const Norv_windowKind& kind) {
  w->eventClient = new Norv_collab_eventDBclient_c(0);
  w->controlState = role;
  w->internalClient = new Norv_internalClient_c(0);
  w->internalClient->init(nullptr, Norv_internalClient_c::DEFAULT_INT_SERVER_PORT, kInternalsCache,
                          TESSRAdb_server_c::DEFAULT_UDP_REFLECTOR_PORT);
  // IN_CONTROL makes this copy the owner, which starts unshared until share() connects it. Any
  // other role makes a viewer, which starts with sharing on.
  if (role == Norv_sharedInterface_c::IN_CONTROL) {
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_OFF;
    w->access = Norv_sharedInterface_c::LOCAL_ACCESS;
    w->internalClient->setType(kind.counterKey);
  } else {
    w->access = Norv_sharedInterface_c::REMOTE_ACCESS;
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
  }
  // The id must be set before setPath(), which builds the path from it.
  w->id = 0;
  setPath(w, kind, nullptr);
  w->waitingForControl = 0;
}

void setPath(Norv_sharedInterface_c* w, const Norv_windowKind& kind, const char* path) {
  if (path) {
    norvReplaceText(w->pathName, path);
  } else {
    norvReplaceText(w->pathName, formatPath(kind.pathFormat, norvHostName(), w->id).c_str());
  }
  // The client gets the same path as the window, so that lookups by pathName and the client's own
  // path agree.
  if (w->eventClient) w->eventClient->setPath(w->pathName);
}

// Needs the clients that construct() made.
void beginRegistration(Norv_sharedInterface_c* w, const Norv_windowKind& kind) {
  w->eventClient->setNoWidgets(kRegisteredSlots);
  w->eventClient->triggerThisUI(w);
  w->internalClient->triggerThisUI(w);
  if (w->controlState == Norv_sharedInterface_c::IN_CONTROL) w->eventClient->setCommonPool(kind.listKey);
}

// Needs controlButton and controlGroup to exist already. The two groups are mirrored between owner
// and viewer, and the inactive one is what showWindow() greys out at the start.
void endRegistration(Norv_sharedInterface_c* w, const Norv_windowKind& kind) {
  w->eventClient->manage(kind.controlKey, w->controlButton, Norv_eventHandler_c::CONTROL_TYPE, 0, w, nullptr);
  if (isOwner(w)) {
    w->eventClient->setActiveGroup(w->controlGroup);
    w->eventClient->setInactiveGroup(w->controlButton);
  } else {
    w->eventClient->setActiveGroup(w->controlButton);
    w->eventClient->setInactiveGroup(w->controlGroup);
  }
}

Fl_Check_Button* addShareView(Norv_sharedInterface_c* w, int x, int y, int width, int height, Fl_Callback* cb) {
  // A viewer gets no check box, which is why later code tests shareView before using it.
  if (!isOwner(w)) return nullptr;
  w->shareView = new Fl_Check_Button(x, y, width, height, "Share View");
  w->shareView->callback(cb, w);
  w->shareView->deactivate();
  return w->shareView;
}

// Must run before endRegistration() and showWindow(), which use the button without a test.
Fl_Button* addControlButton(Norv_sharedInterface_c* w, int x, int y, int width, int height, Fl_Callback* cb) {
  w->controlButton = new Fl_Button(x, y, width, height, isOwner(w) ? "Override Control" : "Request Control");
  w->controlButton->callback(cb, w);
  return w->controlButton;
}

void showWindow(Norv_sharedInterface_c* w, Fl_Window* window, const char* title, FdCallback internalEventCb,
                FdCallback remoteEventCb) {
  w->registerWidgets();
  // Only the internal socket is watched from here. The owner's collaboration socket joins the loop
  // in share(), once it is connected.
  Fl::add_fd(w->internalClient->getClientSockFd(), FL_READ, internalEventCb, w);
  if (isOwner(w)) {
    w->controlButton->deactivate();
  } else {
    w->eventClient->setAccess(Norv_sharedInterface_c::REMOTE_ACCESS);
    w->controlGroup->deactivate();
    w->internalClient->setRemoteListener(remoteEventCb);
  }
  window->resizable(window);
  // Closes the FLTK group, so that widgets made later do not become children of this window.
  window->end();
  std::string label = title ? title : "";
  // show(argc, argv) takes argv[0] as the label only when the process has
  // set no window class, and FLTK always has a default one: set it here.
  window->copy_label(label.c_str());
  // show() takes writable arguments, so the title is passed from the local string, never as the
  // caller's pointer.
  char* argv[] = {&label[0], nullptr};
  window->show(1, argv);
}

int run(Norv_sharedInterface_c* w, Fl_Window* window, const char* title, FdCallback internalEventCb,
        FdCallback remoteEventCb) {
  showWindow(w, window, title, internalEventCb, remoteEventCb);
  return Fl::run();
}

// Works as a switch: in any state but off it stops sharing and returns, otherwise it tries to
// connect.
void share(Norv_sharedInterface_c* w, const Norv_windowKind& kind, FdCallback remoteEventCb) {
  const NorvDialogsSpeakFor speaker(windowTitle(w));
  Norv_collab_eventDBclient_c* client = w->eventClient;
  if (w->shareState != Norv_sharedInterface_c::SHARE_STATE_OFF) {
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_OFF;
    client->dontShareNow();
    return;
  }
  int rc = client->shareMyStuff(w->collabServerIP, w->collabServerPort, Norv_collab_eventDBclient_c::SEND_DATA);
  if (rc == Norv_collab_eventDBclient_c::CONNECTED) {
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
    Fl::add_fd(client->getClientSockFd(), FL_READ, remoteEventCb, w);
  } else if (rc == Norv_collab_eventDBclient_c::ALREADY_CONNECTED) {
    // Turning sharing off above removes no watch, so a client that is still connected needs no
    // second add_fd.
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_ON;
  } else {
    norvMessage(kind.shareFailText);
    // Setting the value does not run the callback, so clearing the box does not enter share()
    // again.
    if (w->shareView) w->shareView->value(0);
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_OFF;
  }
}

void requestControl(Norv_sharedInterface_c* w, const Norv_windowKind& kind) {
  const NorvDialogsSpeakFor speaker(windowTitle(w));
  if (isOwner(w)) {
    // The owner takes the token back at once: with no viewer left to answer
    // it would otherwise wait, locked out of its own window.
    norvGainControl(w);
    w->eventClient->sendControlRequest(kind.controlKey);
    if (kind.overrideText) norvMessage(kind.overrideText);
    return;
  }
  // A viewer only asks. It stays marked as waiting until stopWaitingForControl() is called.
  w->eventClient->sendControlRequest(kind.controlKey);
  w->waitingForControl = 1;
  norvMessage(kRequestSent);
}

void stopWaitingForControl(Norv_sharedInterface_c* w) {
  w->waitingForControl = 0;
  // The message is withdrawn by its text, so this must be the same constant that requestControl()
  // showed.
  norvWithdrawMessage(kRequestSent);
}

void remoteEvent(Norv_sharedInterface_c* w) {
  Norv_collab_eventDBclient_c* client = w->eventClient;
  if (!client) return;
  const NorvDialogsSpeakFor speaker(windowTitle(w));
  // Fetched before the messages are processed, so the watch can still be removed if the client
  // gives up its descriptor on the way.
  int fd = client->getClientSockFd();
  if (client->processMessages() != Norv_collab_eventDBclient_c::CONNECTION_CLOSED) return;
  // The socket stays readable at end-of-stream: stop watching it, say so
  // once, and leave the client ready to connect again.
  if (fd >= 0) Fl::remove_fd(fd);
  // Comes after remove_fd because a closed descriptor's number can be given to another file, which
  // the loop would then watch.
  client->disconnect();
  fprintf(stderr, "\nLost the connection to the collaboration server\n");
  if (isOwner(w)) {
    w->shareState = Norv_sharedInterface_c::SHARE_STATE_OFF;
    if (w->shareView) w->shareView->value(0);
    norvMessageLater(kCollabLost);
  } else {
    norvMessageLater(kViewerCollabLost);
  }
}

// Same order as remoteEvent(), but a loss here is only logged; the sharing state stays as it is.
void internalEvent(Norv_sharedInterface_c* w) {
  Norv_internalClient_c* client = w->internalClient;
  if (!client) return;
  int fd = client->getClientSockFd();
  if (client->processMessages() != Norv_collab_eventDBclient_c::CONNECTION_CLOSED) return;
  if (fd >= 0) Fl::remove_fd(fd);
  client->disconnect();
  fprintf(stderr, "\nLost the connection to the internal server\n");
}

void setUserName(Norv_sharedInterface_c* w, const char* name) { norvReplaceText(w->userName, name); }

void setCollabServerIp(Norv_sharedInterface_c* w, const char* host) { norvReplaceText(w->collabServerIP, host); }

void setCollabServerPort(Norv_sharedInterface_c* w, int port) { w->collabServerPort = port; }

void setInterfaceId(Norv_sharedInterface_c* w, const Norv_windowKind& kind, int newId) {
  // The path is rebuilt from the new id, which also replaces a path that was given explicitly.
  w->id = newId;
  fprintf(stderr, kind.idMessage, newId);
  setPath(w, kind, nullptr);
}

// False only when the field shows the value stored under key and that value is not own. With own
// "a" and stored "b", a shown "b" gives false, while "a" or a newly typed "c" gives true. Without
// a stored value there is nothing to compare, so the answer is true.
bool isOwnText(const Norv_sharedInterface_c* w, const char* key, const char* shown, const std::string& own) {
  const std::string text = shown ? shown : "";
  if (text == own) return true;
  int size = 0;
  std::unique_ptr<char[]> stored(w->eventClient ? w->eventClient->get(w->pathName, key, &size) : nullptr);
  if (!stored || size <= 0) return true;
  // The stored bytes may lack a terminator, so the search for one stops at size.
  return text != std::string(stored.get(), strnlen(stored.get(), static_cast<size_t>(size)));
}

// Never null, but empty until the control button sits in a labelled window. The pointer belongs to
// the window and lasts only as long as its label.
const char* windowTitle(const Norv_sharedInterface_c* w) {
  const Fl_Window* window = w->controlButton ? w->controlButton->top_window() : nullptr;
  return window && window->label() ? window->label() : "";
}

std::string ownerHost(const Norv_sharedInterface_c* w, const Norv_windowKind& kind) {
  return w->pathName ? norvPathHost(w->pathName, kind.pathFormat) : "";
}

std::string hostAsMeant(const Norv_sharedInterface_c* w, const Norv_windowKind& kind, const std::string& host) {
  // A loopback name means the machine of whoever entered it. In a viewer whose path names host
  // "lab1", "localhost" therefore becomes "lab1"; on the owner it stays.
  if (isOwner(w) || !norvIsLoopbackName(host)) return host;
  const std::string owner = ownerHost(w, kind);
  return owner.empty() ? host : owner;
}

void destroy(Norv_sharedInterface_c* w) {
  norvForgetDialogs(w);
  // The watches go first, while the clients can still tell their descriptors; otherwise FLTK could
  // call back with a window whose clients are gone.
  if (w->internalClient && w->internalClient->getClientSockFd() >= 0)
    Fl::remove_fd(w->internalClient->getClientSockFd());
  if (w->eventClient && w->eventClient->getClientSockFd() >= 0) Fl::remove_fd(w->eventClient->getClientSockFd());
  delete w->eventClient;
  // Nulled because setPath(), remoteEvent() and isOwnText() test for a missing client.
  w->eventClient = nullptr;
  delete w->internalClient;
  w->internalClient = nullptr;
  norvReplaceText(w->userName, nullptr);
  norvReplaceText(w->collabServerIP, nullptr);
  norvReplaceText(w->pathName, nullptr);
  norvReplaceText(w->userInControl, nullptr);
}

}  // namespace norvwin
