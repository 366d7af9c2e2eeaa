/*
 * Draws a form that describes one test, keeps each description in a `.config` file next to a
 * shared list of test names, and launches the test from the form. Picking a panel line reads that
 * test's file into the fields. Execute checks the fields, adds the name to the list if no line is
 * selected, rewrites the file, and hands the command to a script run or to the shell. The panel
 * lines and testMenu are parallel and must keep the same order. The left pane is built before the
 * right one, because the right pane selects the panel's first test as soon as its fields exist.
 */
#include "Norv_configTest_c.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Select_Browser.H>
#include <FL/Fl_Tile.H>
#include <FL/Fl_Window.H>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Norv_text.h"
#include "Norv_collab_eventDB_c.h"
#include "Norv_dialog.h"
#include "Norv_installation.h"
#include "Norv_internalControl_c.h"
#include "Norv_process.h"
#include "Norv_sharedWindow.h"
#include "Norv_utilities_c.h"

namespace {

constexpr char kTitle[] = "Norv Config or Add a Test";
constexpr char kDefaultPath[] = "config_test";
constexpr char kShell[] = "/bin/sh";
constexpr char kTpmeterTest[] = "Tpmeter";

constexpr char kNoMenuText[] = "Could not load the file .testMenu from the the CONFIG directory";
constexpr char kSelectText[] = "Please select a test from the panel to be executed";
constexpr char kNoDsoText[] = "The test DSO name is required to call the test\n(Eg: Tpmeter for Tpmeter.so";
constexpr char kNoMachineText[] = "Please specify the test machine where the test has to be run";
constexpr char kNoScriptText[] = "Please specify the command line for the script ";
constexpr char kNoInterfaceText[] =
    "Please specify the executable name of your interface in the commandline field";
constexpr char kNotStartedText[] = "The test has to be started first";

// What the shared-window steps need to know of this window. It has no
// window counter and no session list: it is never numbered or published.
constexpr Norv_windowKind kKind = {
    kDefaultPath, "", "", Norv_configTest_c::CONTROL,
    "It Seems like the collaboration server is not running. Please check!", nullptr, "",
};

// The most bytes a list line may hold before it is cut short and refused.
constexpr int kMaxMenuLine = 256;

// The callbacks receive the window as untyped data, and this cast back is unchecked. Whatever is
// registered as their data must therefore be a pointer to this very class, as `this` is in the
// build methods.
Norv_configTest_c* windowOf(void* data) { return static_cast<Norv_configTest_c*>(data); }

// A null value becomes an empty string, because building a std::string from null is undefined.
// Callers can then test every field with empty().
std::string inputText(const Fl_Input_* input) { return input->value() ? input->value() : ""; }

// A configuration file holds one entry per line: its line feeds become blanks.
std::string oneLine(std::string text) {
  // Carriage returns are replaced as well, one blank for each character, so the length does not
  // change: "a\r\nb" becomes "a", two blanks, "b".
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Leading blanks are skipped, so "  _TITLE My test" gives "_TITLE". Text that is empty or all
// blanks gives an empty string.
std::string firstWord(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  size_t end = text.find_first_of(blanks, begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Once a first non-blank is found, a last one must exist too, so the length cannot go wrong: for "
// ab " begin is 2, the last is 3, and 3 - 2 + 1 keeps two characters. A line feed is not in the
// set, so the caller removes it first.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Formats twice: the first call only measures, the second fills the buffer. With "a%s" and "bc", n
// is 3, the buffer gets 4 bytes for the terminating null, and the resize brings it back to 3. A
// formatting error gives an empty string. The format must hold exactly one %s and no other
// conversion.
std::string say(const char* format, const std::string& value) {
  int n = std::snprintf(nullptr, 0, format, value.c_str());
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  std::snprintf(&out[0], out.size(), format, value.c_str());
  out.resize(out.size() - 1);
  return out;
}

// Always returns false, so a check can tell the user and fail in a single return statement.
bool refuse(const std::string& text) {
  norvMessage(text.c_str());
  return false;
}

// The list file, write-locked for as long as this object lives, so that two
// windows adding a test at once each append a whole line.
class LockedMenuFile {
 public:
  // A list that does not exist yet is created. O_APPEND makes each write land at the end of the
  // file as it is at that moment, and O_CLOEXEC keeps the descriptor out of the programs this
  // window starts.
  explicit LockedMenuFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
    } else if (Norv_utilities_c().lockFile(fd_) != Norv_utilities_c::OK) {
      // errno is read before close(), which may overwrite it.
      error_ = std::strerror(errno);
      ::close(fd_);
      // A failed lock ends in the same state as a failed open, so ok() answers for both and the
      // destructor does not touch a closed descriptor.
      fd_ = -1;
    }
  }
  ~LockedMenuFile() {
    if (fd_ < 0) return;
    Norv_utilities_c().unlockFile(fd_);
    ::close(fd_);
  }
  // A copy would unlock and close the same descriptor a second time.
  LockedMenuFile(const LockedMenuFile&) = delete;
  LockedMenuFile& operator=(const LockedMenuFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Appends `name` as a line of its own, after a line feed when the file's
  // last line has none.
  bool appendLine(const std::string& name) {
    // Needs ok() to be true. Any separator, the name and its line feed are joined into one buffer,
    // so they go out together.
    std::string line = name + "\n";
    struct stat st {};
    // Starting from a line feed means that an empty file, or a failed fstat() or pread(), adds no
    // separator. If the file ends in "abc" and the name is "xyz", last becomes 'c' and the bytes
    // written are "\nxyz\n".
    char last = '\n';
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n')
      line.insert(line.begin(), '\n');
    if (norvWriteAll(fd_, line.data(), line.size())) return true;
    error_ = std::strerror(errno);
    return false;
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// A new file beside `path` that replaces it on commit(); removed unless
// committed.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& path) : path_(path) {
    // The new file goes into the same directory because rename() cannot cross file systems.
    // "/a/t.config" gives "/a/.t.config.XXXXXX". Without a slash, rfind() returns npos and npos +
    // 1 wraps to 0, so the directory part is empty and the whole path is the file name.
    size_t slash = path.rfind('/');
    temp_ = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    // mkostemp() overwrites the X's in place, so temp_ holds the real name afterwards. It creates
    // the file readable by its owner only, which is why the mode is widened below.
    fd_ = ::mkostemp(&temp_[0], O_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    created_ = true;
    ::fchmod(fd_, 0644);
  }
  ~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    // created_ is kept apart from fd_ because commit() resets fd_ even when it fails, and the
    // leftover file must still be removed then.
    if (created_ && !committed_) ::unlink(temp_.c_str());
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // Can be called once, after opened() has returned true, since the descriptor is closed whatever
  // the outcome. The bytes are flushed to disk before the rename, so that the final name is not
  // given to a file whose contents are still unwritten. Until the rename succeeds, the file at
  // path_ is untouched.
  bool commit(const std::string& bytes) {
    bool ok = norvWriteAll(fd_, bytes.data(), bytes.size()) && ::fsync(fd_) == 0;
    // Saved now because close() may change errno. A close() error replaces it only if everything
    // before went well, so the first failure is the one reported.
    int why = errno;
    if (::close(fd_) != 0 && ok) {
      ok = false;
      why = errno;
    }
    fd_ = -1;
    // rename() swaps the file in one step: a reader opening path_ finds either the old contents or
    // the new ones, whole.
    if (ok && ::rename(temp_.c_str(), path_.c_str()) != 0) {
      ok = false;
      why = errno;
    }
    if (!ok) {
      error_ = std::strerror(why);
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  std::string temp_;
  std::string error_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Norv_configTest_c::Norv_configTest_c(int control) {
  controlState = control;
  setControlHandle(controlState);
  // Built so that the window has the pattern's parts, but never connected:
  // this window is not shared and hears nothing from the per-host store.
  eventClient = new Norv_collab_eventDBclient_c(0);
  internalClient = new Norv_internalClient_c(0);
  // drawWindow() later reads access to decide whether the form or the control button is greyed
  // out, so it has to be set here, before drawing.
  if (control == IN_CONTROL) {
    shareState = SHARE_STATE_OFF;
    access = LOCAL_ACCESS;
  } else {
    access = REMOTE_ACCESS;
    shareState = SHARE_STATE_ON;
  }
  waitingForControl = 0;
  setPath(nullptr);
}

Norv_configTest_c::~Norv_configTest_c() {
  norvwin::destroy(this);
  // An FLTK group owns its children, so this also deletes the fields, buttons and panes; they must
  // not be deleted one by one.
  delete window;
  clearMenu();
  delete[] command;
}

// A null name stands for the default path, which is how the constructor uses it.
void Norv_configTest_c::setPath(char* name) { norvReplaceText(pathName, name ? name : kDefaultPath); }

void Norv_configTest_c::registerWidgets() {}
void Norv_configTest_c::setControl(int control) { controlState = control; }
void Norv_configTest_c::setUserName(char* name) { norvwin::setUserName(this, name); }
void Norv_configTest_c::setCollabServerIp(const char* host) { norvwin::setCollabServerIp(this, host); }
void Norv_configTest_c::setCollabServerPort(int port) { norvwin::setCollabServerPort(this, port); }

// ---------------------------------------------------------------------------
// The window

void Norv_configTest_c::buildLeftPane() {
  // Widgets constructed from here until end() become children of this pane. A nested Fl_Window has
  // its own origin, so the positions below count from the pane's corner and not from the main
  // window's.
  auto* pane = new Fl_Window(25, 20, xPosLeft, 370);
  pane->box(FL_DOWN_BOX);
  testPanel = new Fl_Select_Browser(5, 25, 130, 295, "Test Panel");
  testPanel->align(FL_ALIGN_TOP);
  // Names are shown as they are, never as formatting codes.
  testPanel->format_char(0);
  testPanel->callback(selectCallback, this);
  // Must follow the creation of testPanel, since each accepted name is added to it.
  loadTestMenu();
  addTest = new Fl_Button(10, 330, 120, 25, "Add a New Test");
  addTest->callback(addCallback, this);
  pane->end();
}

void Norv_configTest_c::buildTypeButtons() {
  auto* caption = new Fl_Box(25, 185, 80, 25, "Start a");
  caption->box(FL_NO_BOX);
  // FLTK radio buttons switch off only the others in the same parent, so the two choices get a
  // group of their own.
  auto* group = new Fl_Group(100, 175, 190, 35);
  group->box(FL_THIN_UP_FRAME);
  script = new Fl_Button(120, 185, 20, 20, "Script");
  interface = new Fl_Button(200, 185, 20, 20, "Interface");
  for (Fl_Button* b : {script, interface}) {
    b->type(FL_RADIO_BUTTON);
    b->selection_color(FL_RED);
    b->align(FL_ALIGN_RIGHT);
    b->callback(typeCallback, this);
  }
  // FLTK does not pick a radio button by itself; this makes Script the initial choice.
  script->value(1);
  group->end();
}

void Norv_configTest_c::buildRightPane() {
  auto* pane = new Fl_Window(165, 20, 305, 370);
  pane->box(FL_DOWN_BOX);
  yPos = 25;
  // Each call places one input and moves yPos down by 40. The four calls use 25, 65, 105 and 145,
  // ending at 185, the row where the type buttons are placed.
  auto field = [this](Fl_Input*& input, const char* label, Fl_Callback* cb) {
    input = new Fl_Input(100, yPos, 190, 25, label);
    input->callback(cb, this);
    yPos += 40;
  };
  field(title, "Test Title", titleCallback);
  field(testName, "Test DSO\nName", dsoNameCallback);
  field(hostName, "Test\nMachine", hostCallback);
  field(logfile, "Log file", logfileCallback);
  buildTypeButtons();
  // The user may type line feeds here. The configuration file stores them as blanks, while Execute
  // passes the text on as typed.
  commandLine = new Fl_Multiline_Input(100, 220, 190, 50, "Command\nline");
  commandLine->callback(commandCallback, this);
  // The first test's configuration fills the form.
  if (testPanel->size() > 0) {
    // select() does not run the callback, so it is called by hand. loadConfig() writes to the
    // name, title, host, log, type and command widgets, so all of them must exist by this point.
    testPanel->select(1);
    selectCallback(testPanel, this);
  }
  execute = new Fl_Button(100, 285, 75, 25, "Execute");
  execute->callback(executeCallback, this);
  kill = new Fl_Button(220, 285, 60, 25, "Kill");
  kill->callback(killCallback, this);
  auto* graph = new Fl_Check_Button(70, 335, 100, 25, "Show Graph");
  graph->value(1);
  graph->callback(graphCallback, this);
  showGraph = graph;
  norvwin::addShareView(this, 185, 335, 100, 25, shareCallback);
  pane->end();
}

void Norv_configTest_c::drawWindow() {
  window = new Fl_Window(windowWidth, windowHeight);
  window->callback(closeCallback, this);
  controlGroup = new Fl_Group(20, 15, 460, 380);
  controlGroup->box(FL_FLAT_BOX);
  auto* tile = new Fl_Tile(25, 20, 470, 370);
  buildLeftPane();
  buildRightPane();
  tile->end();
  controlGroup->end();
  // The control button has no action here: the window is never shared.
  norvwin::addControlButton(this, 185, 425, 130, 25, Fl_Widget::default_callback);
  // Exactly one of the two is greyed out: with local access the form works and the control button
  // does not, and otherwise it is the other way round.
  if (access == LOCAL_ACCESS)
    controlButton->deactivate();
  else
    controlGroup->deactivate();
  window->resizable(window);
  window->end();
  // show() takes a main()-style list of writable strings ending in null, so the constant title is
  // copied into a local one.
  std::string label = kTitle;
  char* argv[] = {&label[0], nullptr};
  window->show(1, argv);
  // show() takes the label from the argument list; keep a copy of our own.
  window->copy_label(kTitle);
}

// Blocks in the event loop; Fl::run() returns once no FLTK window is shown any more.
int Norv_configTest_c::drawAndManage() {
  drawWindow();
  return Fl::run();
}

// ---------------------------------------------------------------------------
// Test names and the list

std::string Norv_configTest_c::testNameProblem(const char* name) {
  // Returns the first problem found, or an empty string for a usable name; null counts as empty.
  // The name becomes both a line of .testMenu and the start of a file name, so a slash would lead
  // to another directory and a line feed would split the entry in two.
  const std::string text = name ? name : "";
  if (text.empty()) return "A test needs a name.";
  if (text.size() > static_cast<size_t>(MAX_TEST_NAME))
    return "A test name may have at most " + std::to_string(MAX_TEST_NAME) + " characters.";
  if (text == "." || text == "..") return "A test cannot be named \"" + text + "\".";
  if (text[0] == '-') return "A test name cannot begin with \"-\".";
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 letters, pass: 0xC3 is 195 here,
  // whereas as a signed char it would be -61 and fail the test for control characters.
  for (unsigned char c : text) {
    if (c == '/') return "A test name cannot hold \"/\".";
    if (c == ' ' || c == '\t') return "A test name is one word, without blanks.";
    if (c < 0x20 || c == 0x7f) return "A test name cannot hold control characters.";
  }
  return "";
}

bool Norv_configTest_c::nameIsUsable(const char* name) {
  const std::string problem = testNameProblem(name);
  if (problem.empty()) return true;
  return refuse("The test name cannot be used. " + problem);
}

std::string Norv_configTest_c::menuPath() const { return norvConfigPath(".testMenu"); }

std::string Norv_configTest_c::configPath(const std::string& fileName) const {
  return ::norvConfigPath(fileName);
}

// Walks every slot, filled or not, so unused slots must be null. Nulling them again makes a
// repeated call harmless. The lines in testPanel stay.
void Norv_configTest_c::clearMenu() {
  for (char*& item : testMenu) {
    delete[] item;
    item = nullptr;
  }
  noMenuItems = 0;
}

void Norv_configTest_c::addMenuItem(const std::string& name) {
  testMenu[noMenuItems++] = norvCopyText(name.c_str());
  testPanel->add(name.c_str());
}

void Norv_configTest_c::loadTestMenu() {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(menuPath().c_str(), "re"), std::fclose);
  if (!in) {
    norvMessage(kNoMenuText);
    return;
  }
  // Panel line n and testMenu[n - 1] must name the same test, so both are
  // filled from the same list of accepted lines.
  char buffer[kMaxMenuLine];
  int lineNo = 0;
  while (std::fgets(buffer, sizeof buffer, in.get())) {
    ++lineNo;
    std::string line = buffer;
    bool whole = !line.empty() && line.back() == '\n';
    // No line feed is acceptable only on the last line of the file. The buffer also holds the line
    // feed and the terminating null, so the longest line that gets through has 254 characters.
    if (!whole && !std::feof(in.get())) {
      // The rest of the long line is swallowed; otherwise its tail would be read as another test
      // name and the line count would drift.
      for (int c = std::fgetc(in.get()); c != EOF && c != '\n'; c = std::fgetc(in.get())) {
      }
      std::fprintf(stderr, "\n.testMenu line %d is too long; left out\n", lineNo);
      continue;
    }
    // Trimming also removes a carriage return, so a list with CRLF line ends loads as well.
    const std::string name = trimmed(whole ? line.substr(0, line.size() - 1) : line);
    // Blank lines are passed over without a message, though they count in lineNo.
    if (name.empty()) continue;
    const std::string problem = testNameProblem(name.c_str());
    if (!problem.empty()) {
      std::fprintf(stderr, "\n.testMenu line %d left out: %s\n", lineNo, problem.c_str());
      continue;
    }
    // Tested only after the name is accepted, so blank or refused lines after the last slot is
    // filled do not raise the message.
    if (noMenuItems == MAX_MENU_ITEMS) {
      std::fprintf(stderr, "\n.testMenu holds more than %d tests; the rest are left out\n", MAX_MENU_ITEMS);
      break;
    }
    addMenuItem(name);
  }
}

int Norv_configTest_c::addTheTest(const char* testname) {
  if (!nameIsUsable(testname)) return 0;
  // nameIsUsable() has refused null by now, so the string can be built from the pointer.
  const std::string name = testname;
  for (int i = 0; i < noMenuItems; ++i) {
    if (name == testMenu[i]) {
      norvMessage(("A test named " + name + " is already in the panel. Select it to change it.").c_str());
      return 0;
    }
  }
  if (noMenuItems == MAX_MENU_ITEMS) {
    norvMessage(("The panel is full: it holds at most " + std::to_string(MAX_MENU_ITEMS) + " tests.").c_str());
    return 0;
  }
  LockedMenuFile menu(menuPath());
  // The order matters: appendLine() needs an open descriptor, so it runs only when ok() holds. In
  // both cases error() has the reason.
  if (!menu.ok() || !menu.appendLine(name)) {
    norvMessage(("Could not add " + name + " to CONFIG/.testMenu: " + menu.error()).c_str());
    return 0;
  }
  // The panel follows the file: a name that could not be saved is not shown. The new entry is the
  // last one, which executeForm() relies on to select it.
  addMenuItem(name);
  return 1;
}

// ---------------------------------------------------------------------------
// Configuration files

std::string Norv_configTest_c::configText() const {
  // Each entry starts with a line feed of its own, which leaves blank lines between entries; a
  // title "Ping" adds "\n_TITLE Ping\n". applyConfigLine() skips the blank lines and the # line.
  std::string text = "\n#Config file automatically created by Norv\n";
  text += "\n_TITLE " + oneLine(inputText(title)) + "\n";
  text += "\n_TEST_MACHINE " + oneLine(inputText(hostName)) + "\n";
  const std::string log = oneLine(inputText(logfile));
  if (!log.empty()) text += "\n_LOG_FILE " + log + "\n";
  text += script->value() ? "\n_PROGRAM_TYPE Script\n" : "\n_PROGRAM_TYPE Interface\n";
  const std::string commandText = oneLine(inputText(commandLine));
  std::printf("\nCommand: %s", commandText.c_str());
  text += "\n_COMMAND " + commandText + "\n";
  return text;
}

// Replaces the whole file with what the form shows. The test's name is not among the entries and
// lives only in the file name, so loadConfig() fills that field from its argument.
int Norv_configTest_c::writeConfigFile(const char* name) {
  if (!nameIsUsable(name)) return 0;
  const std::string fileName = std::string(name) + ".config";
  std::fprintf(stderr, "\nWriting test config to %s\n", fileName.c_str());
  ReplacingFile file(configPath(fileName));
  if (!file.opened()) {
    norvMessage(say("Could not open CONFIG/%s for writing", fileName).c_str());
    return 0;
  }
  if (!file.commit(configText())) {
    norvMessage(("Could not write CONFIG/" + fileName + " (" + file.error() + "); the old file is kept.").c_str());
    return 0;
  }
  return 1;
}

// One line of a configuration file: its first word is the key, the rest
// after one blank the value, so every value reads back as it was written.
void Norv_configTest_c::applyConfigLine(const std::string& name, const std::string& line, bool& sawLogFile) {
  const std::string key = firstWord(line);
  if (key.empty() || key[0] == '#') return;
  // For "_TITLE" followed by two blanks and "Ping", at becomes 0 + 6, one blank is stepped over,
  // and the value keeps the second blank.
  size_t at = line.find(key) + key.size();
  if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::string value = line.substr(at);
  // Drops the carriage return of a CRLF line end, which would otherwise show up in the field.
  if (!value.empty() && value.back() == '\r') value.pop_back();

  // Unknown keys match no branch and are ignored. For the program type, any word other than
  // Interface selects Script.
  if (key == "_TITLE") {
    // For this one test the stored title is ignored and rebuilt from the current default hosts at
    // each load.
    if (name == kTpmeterTest)
      value = std::string("Tpmeter test-> ") + norvDefaultSenderHost() + " and " + norvDefaultReceiverHost();
    title->value(value.c_str());
  } else if (key == "_TEST_MACHINE") {
    hostName->value(value.c_str());
  } else if (key == "_LOG_FILE") {
    logfile->value(value.c_str());
    sawLogFile = true;
  } else if (key == "_PROGRAM_TYPE") {
    (firstWord(value) == "Interface" ? interface : script)->setonly();
  } else if (key == "_COMMAND") {
    std::printf("\nCommand: %s", value.c_str());
    commandLine->value(value.c_str());
  }
}

// A null, refused or missing name leaves the form as it was. An entry absent from the file leaves
// its field unchanged too, except for the log file, which is cleared.
void Norv_configTest_c::loadConfig(char* name) {
  if (name == nullptr) return;
  const std::string fileName = std::string(name) + ".config";
  std::printf("\nFilename ->%s", fileName.c_str());
  std::fflush(stdout);
  if (!nameIsUsable(name)) return;
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(configPath(fileName).c_str(), "re"), std::fclose);
  if (!in) {
    norvMessage(say("Could not find %s in the CONFIG directory", fileName).c_str());
    return;
  }
  bool sawLogFile = false;
  std::string line;
  // Reading by character puts no limit on the line length. The end of the file also ends a line,
  // so a last line without a line feed still counts; after a final line feed this applies one
  // empty line, which is skipped.
  for (int c = std::fgetc(in.get());; c = std::fgetc(in.get())) {
    if (c == EOF || c == '\n') {
      applyConfigLine(name, line, sawLogFile);
      line.clear();
      if (c == EOF) break;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // The writer leaves _LOG_FILE out when there is none.
  if (!sawLogFile) logfile->value("");
  testName->value(name);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Execute

bool Norv_configTest_c::checkFields(bool isScript) {
  const std::string commandText = inputText(commandLine);
  if (isScript) {
    if (inputText(testName).empty()) return refuse(kNoDsoText);
    if (inputText(hostName).empty()) return refuse(kNoMachineText);
    if (commandText.empty()) return refuse(kNoScriptText);
  } else if (commandText.empty()) {
    return refuse(kNoInterfaceText);
  }
  // Applies to both types: an Interface needs a usable name too, because its configuration file is
  // written under that name.
  if (!nameIsUsable(testName->value())) return false;
  if (commandText.size() > static_cast<size_t>(MAX_COMMAND))
    return refuse("The command line may have at most " + std::to_string(MAX_COMMAND) + " characters.");
  return true;
}

// Running what the user typed is what "Interface" is for: through the
// shell, whole, with every argument, in the background (the shell is
// a process of its own), not waited for.
void Norv_configTest_c::runInterface(const std::string& commandText) {
  std::printf("\nCommand ->%s", commandText.c_str());
  std::fflush(stdout);
  std::string error;
  // The whole text is one argument after -c, so the shell does the splitting, quoting and
  // redirection. A negative result means that nothing was started.
  if (norvStartProgram({kShell, "-c", commandText}, &error) < 0)
    norvMessage(("The command could not be started: " + error).c_str());
}

void Norv_configTest_c::runScript(const std::string& name) {
  const std::string commandText = inputText(commandLine);
  const std::string machine = inputText(hostName);
  // The test is set up before the script is run. The length counts the terminating null: "ls -l"
  // is passed as 6.
  initTest(name.c_str(), machine.c_str(), IS_A_SCRIPT, logFileName,
                 static_cast<int>(commandText.size()) + 1);
  runThisScript(commandText.c_str());
}

void Norv_configTest_c::executeForm() {
  const int selected = testPanel->value();
  if (selected > noMenuItems) {
    norvMessage(kSelectText);
    return;
  }
  const bool isScript = script->value() != 0;
  if (!checkFields(isScript)) return;
  const std::string name = inputText(testName);
  // A value of 0 means no line is selected, the state addCallback() leaves behind, so the form
  // describes a new test. If adding fails, nothing is written or run.
  if (selected == 0) {
    if (!addTheTest(name.c_str())) return;
    // Selects the line just added: with three tests before, noMenuItems is now 4. The next Execute
    // then updates this test instead of trying to add it again.
    testPanel->select(noMenuItems);
  }
  // The result is not used: the user has been told of a failure, and the test still runs from the
  // fields on screen.
  writeConfigFile(name.c_str());
  std::printf("\nExecuting test");
  std::fflush(stdout);
  if (isScript)
    runScript(name);
  else
    runInterface(inputText(commandLine));
  testStarted = 1;
}

// ---------------------------------------------------------------------------
// Callbacks

// The boxes that the user's own picks and presses raise speak for this window.
void Norv_configTest_c::selectCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(windowOf(data)));
  Norv_configTest_c* w = windowOf(data);
  const int n = w->testPanel->value();
  if (n >= 1 && n <= w->noMenuItems) w->loadConfig(w->testMenu[n - 1]);
}

// Only empties the form; nothing is saved here. Removing the selection is what makes the next
// Execute treat the contents as a new test.
void Norv_configTest_c::addCallback(Fl_Widget*, void* data) {
  Norv_configTest_c* w = windowOf(data);
  // The casts give the list a single element type, so that the single-line inputs and the
  // multiline one can share the loop.
  for (Fl_Input_* field : {static_cast<Fl_Input_*>(w->testName), static_cast<Fl_Input_*>(w->title),
                           static_cast<Fl_Input_*>(w->logfile), static_cast<Fl_Input_*>(w->hostName),
                           static_cast<Fl_Input_*>(w->commandLine)})
    field->value("");
  w->script->setonly();
  w->testPanel->deselect();
}

// These four do nothing on a change, because their fields are read when Execute is pressed.
void Norv_configTest_c::titleCallback(Fl_Widget*, void*) {}
void Norv_configTest_c::dsoNameCallback(Fl_Widget*, void*) {}
void Norv_configTest_c::hostCallback(Fl_Widget*, void*) {}
void Norv_configTest_c::commandCallback(Fl_Widget*, void*) {}

void Norv_configTest_c::logfileCallback(Fl_Widget*, void* data) {
  Norv_configTest_c* w = windowOf(data);
  w->setLogFile(w->logfile->value());
}

void Norv_configTest_c::typeCallback(Fl_Widget* widget, void* data) {
  // The button is recognized by its label, so changing the text in buildTypeButtons() means
  // changing it here too. executeForm() and configText() look at the script button itself, not at
  // itsAScript.
  const char* label = widget->label();
  windowOf(data)->itsAScript = (label && std::strcmp(label, "Script") == 0) ? 1 : 0;
}

void Norv_configTest_c::executeCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(windowOf(data)));
  windowOf(data)->executeForm();
}

void Norv_configTest_c::closeCallback(Fl_Widget*, void* data) { windowOf(data)->close(); }

// The launcher keeps the window's object after the window is closed (a later
// press shows it again), but what it started must not outlive the window:
// its logger ends with the connection, as a closed bandwidth-test window's
// does, and the test daemon then ends the test that logger sent. The next
// Execute starts a new logger.
void Norv_configTest_c::close() {
  if (isLoggerConnected()) {
    std::printf("\nThe window was closed; its test logger and its test end\n");
    std::fflush(stdout);
  }
  dropLogger();
  // Hides without deleting, so the fields keep their contents for the next time the window is
  // shown.
  window->hide();
}

void Norv_configTest_c::killCallback(Fl_Widget*, void* data) {
  const NorvDialogsSpeakFor speaker(norvwin::windowTitle(windowOf(data)));
  Norv_configTest_c* w = windowOf(data);
  if (w->testStarted == 0) {
    norvMessage(kNotStartedText);
    return;
  }
  if (w->access == LOCAL_ACCESS) {
    std::printf("\nKilling test");
    std::fflush(stdout);
  }
}

void Norv_configTest_c::graphCallback(Fl_Widget*, void* data) {
  Norv_configTest_c* w = windowOf(data);
  // Flips the stored value without asking the button, so the two agree only if graphView starts
  // out matching the check mark set in buildRightPane().
  w->graphView = w->graphView == SHOW_GRAPH ? DITCH_GRAPH : SHOW_GRAPH;
}

void Norv_configTest_c::shareCallback(Fl_Widget*, void* data) {
  norvwin::share(windowOf(data), kKind, remoteEventCallback);
}

void Norv_configTest_c::controlCallback(Fl_Widget*, void* data) { norvwin::requestControl(windowOf(data), kKind); }

void Norv_configTest_c::remoteEventCallback(int, void* data) { norvwin::remoteEvent(windowOf(data)); }

void Norv_configTest_c::internalEventCallback(int, void* data) { norvwin::internalEvent(windowOf(data)); }
