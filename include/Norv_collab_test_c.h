#ifndef NORV_COLLAB_TEST_C_H
#define NORV_COLLAB_TEST_C_H

#include <string>
#include <vector>

#include "Norv_recordReader.h"

class TESSRAnet_tcpClient_c;
class TESSRAnet_tcpReflectorClient_c;

// The base of every test. One class plays three roles in three processes:
//  - window side: the test object of a window starts a test logger
//    (runscribe) once, accepts its connection and streams the test to it;
//  - logger side: the logger's own test object connects back to the window,
//    reads that stream, forwards the test to the test daemon (port 11907),
//    forwards a kill and turns result messages into graph points;
//  - daemon side: the object a test plug-in's factory makes runs the test
//    (executeTest) and packs each result (packTestResults).
//
// Wire: int32 big-endian, doubles IEEE-754 big-endian (the toolkit's packer);
// a string "with its NUL" is its bytes and one 0 byte, counted in its length.
//
// The destructor is not virtual: delete a test object only through its own
// type (the test daemon never deletes the object its plug-in made).
class Norv_collab_test_c {
 public:
  // Test modes.
  static constexpr int INITIATE_TEST = 1;  // this window's logger sends the test
  static constexpr int LISTEN_TO_TEST = 2;  // this window's logger only listens
  // Graph status and window-to-logger commands.
  static constexpr int SHOW_GRAPH = 3;
  static constexpr int HIDE_GRAPH = 4;
  static constexpr int DEFAULT_RUNSCRIBE_PORT = 13329;  // first port of the counter range
  static constexpr int KILL_TEST = 5;
  static constexpr int UNABLE_TO_BIND = 6;      // reserved
  static constexpr int CONNECTION_FAILED = 7;   // establishControl: no test daemon
  static constexpr int EMPTY = 8;               // listenToDaemon: no message
  static constexpr int TEST_RESULTS = 9;        // first int32 of a result message
  static constexpr int USER_COMMAND = 10;       // reserved
  static constexpr int IS_A_SCRIPT = 11;
  static constexpr int NOT_A_SCRIPT = 12;

  // Notices of the test daemon to its loggers: messages whose first int32
  // is one of these codes, followed by a text with its NUL that says why.
  // TEST_ENDED (the kill code), sent to the loggers of the test (see
  // LOGGER_OF_WINDOW): it has ended (killed, or its run stopped by itself,
  // then with the reason the measuring process gave). TEST_REFUSED (the
  // message code the class reserves), sent to the logger whose test it was:
  // the test just sent was not run.
  static constexpr int TEST_ENDED = KILL_TEST;
  static constexpr int TEST_REFUSED = USER_COMMAND;

  // A logger's first message on its link to the test daemon when its
  // window has a path: int32 LOGGER_OF_WINDOW, then the window path with
  // its NUL (at most MAX_STREAM_TEXT bytes). The daemon sends the results
  // and notices of a test only to the logger that sent it and the loggers
  // of the same window (a viewer copy's listening logger has the owner's
  // path), never to the loggers of other tests.
  static constexpr int LOGGER_OF_WINDOW = 20;

  // What a logger tells its window, on the window's connection in the
  // other direction (the window-to-logger stream stays as it is): 8 bytes,
  // an int32 code and int32 n, the number of the stream header (counted
  // from 1 on the connection) that the notice is about. TEST_ENDED: the
  // test of header n is over (it ended, was refused, or its test daemon
  // could not be reached), so a window knows at once that a new Start will
  // be run. HIDE_GRAPH: the user closed the plot of header n's test; the
  // logger has hidden it and goes on logging, so that the window's Show
  // Graph can say so. A notice about an earlier header than the window's
  // latest is stale (that header's test is no longer the window's).
  // A notice may arrive in pieces; one not whole within
  // Norv_streamReader_c::MESSAGE_DEADLINE_MS of its first byte marks a
  // broken logger, which the window drops. The logger never waits for a
  // window that does not read: notices the connection cannot take at once
  // wait in the logger (at most MAX_QUEUED_NOTICES) and follow as it polls.
  static constexpr int LOGGER_NOTICE_SIZE = 8;
  static constexpr int MAX_QUEUED_NOTICES = 64;

  // The port counter's range: a stored value outside it starts again at the
  // first port.
  static constexpr int LAST_RUNSCRIBE_PORT = 13349;
  // The test daemon's port.
  static constexpr int TEST_DAEMON_PORT = 11907;

  // Limits on what is read off a connection (window stream and daemon
  // messages). A text (title, path, log file, host) longer than
  // MAX_STREAM_TEXT bytes, a parameter block or script command longer than
  // MAX_PARAM_SIZE bytes, or more than MAX_PARAM_WORDS words is refused.
  static constexpr int MAX_STREAM_TEXT = 4096;
  static constexpr int MAX_PARAM_SIZE = 64 * 1024;
  static constexpr int MAX_PARAM_WORDS = 256;
  static constexpr int STREAM_HEADER_SIZE = 32;  // eight int32
  static constexpr int TITLE_BUFFER_SIZE = 256;

  // Initialises the toolkit; title "Norv Test", no logger, no path, test
  // mode INITIATE_TEST, graph shown, portToLog 13329; testClient is a new,
  // unconnected message link.
  Norv_collab_test_c();
  // Releases readClient, testClient and the owned strings. sendClient (the
  // window's connection to its logger) is left open on purpose: the logger
  // outlives the window's test object.
  ~Norv_collab_test_c();
  Norv_collab_test_c(const Norv_collab_test_c&) = delete;
  Norv_collab_test_c& operator=(const Norv_collab_test_c&) = delete;

  // ---- virtual operations, in slot order ----

  // Logger side: called by listenToDaemon for a result message (first int32
  // TEST_RESULTS). userData is the whole message, lastMessageSize bytes long
  // (at least 4; followed by a 0 byte the size does not count); it is only
  // valid during the call. `test` is this object. The base does nothing.
  virtual void logCallback(Norv_collab_test_c* test, void* userData);

  // Window side: hands a test to the logger. DSOName: the test name (the
  // plug-in's name); testMachine: host of the test daemon, null (or "") for
  // the local host; isAScript: IS_A_SCRIPT or NOT_A_SCRIPT; log: the log
  // file named in the window, null or "" for none (it becomes logFileName and
  // travels in the header, so that the logger can append the points to it);
  // paramSize: the size of what runThisTest / runThisScript send next. The
  // first call starts the logger (createLogger); it then writes the stream
  // header, title, path, log file and host. When the logger cannot be started, or the connection to it has
  // failed and a fresh logger cannot be started either, the user is told
  // (norvMessage) and nothing is sent; isLoggerConnected() is then 0 and the
  // next call tries again.
  virtual void initTest(const char* DSOName, const char* testMachine, int isAScript, const char* log,
                        int paramSize);

  // Logger side: connects to the window on the local host at `port`
  // (retrying every second while the window is not listening, up to
  // CONNECT_BACK_SECONDS), reads the stream header and texts, connects
  // testClient to the test daemon on the host read, and in test mode
  // INITIATE_TEST forwards the test message (program type, dsoName) and the
  // parameters. Returns 1; CONNECTION_FAILED when the daemon cannot be
  // reached; FAILED_STREAM when the window cannot be reached or its stream is
  // malformed or ends early (nothing is forwarded then).
  virtual int establishControl(int port, char* dsoName);

  // Daemon side: sendBuffer = a new[] buffer holding one result message,
  // sendSize its length; the caller delete[]s it. The base sets nothing
  // (sendBuffer null, sendSize 0 are left as the caller set them).
  virtual void packTestResults(char*& sendBuffer, int& sendSize);

  // Daemon side: one run of the test with the words of the parameter block.
  // The base does nothing.
  virtual void executeTest(int argc, char** argv);

  // Logger side: the latest graph point (x seconds since the first result,
  // y the value). The base leaves x and y unchanged.
  virtual void getNewPoint(double& x, double& y);

  // Logger side: the time stamp of the first result. The base returns NaN.
  virtual double getStartTime();

  // ---- window side ----

  // Sends the parameter block (int32 count, per word int32 length and the
  // bytes, no NUL) in test mode INITIATE_TEST. Exactly the paramSize given
  // to initTest is sent, so the stream stays in step: words that do not
  // fill it exactly are cut or padded with zero bytes (the daemon then
  // refuses the block) and a line goes to standard error. Marks the test
  // started in every mode.
  void runThisTest(int argc, char** argv);
  // Sends the command with its NUL when there is a logger connection (as
  // for runThisTest, exactly the paramSize given to initTest); marks the
  // test started.
  void runThisScript(const char* testCommand);
  // Takes a port from the port counter, starts <home>/runscribe dsoName
  // <port> and waits for it to connect (see connectProgramOnCounterPort).
  // On success sendClient is the connection and portToLog the port taken;
  // otherwise sendClient stays null and the reason is in lastError().
  void createLogger(const char* dsoName);
  // Set graphStatus; once the test was started, also send it as a command.
  void showGraph();
  void hideGraph();
  // Once the test was started, sends KILL_TEST.
  void sendKillCommand();

  // Setters keep copies. setThePath(null) is ignored; setLogFile(null)
  // clears the name; title null is ignored.
  void setTitle(const char* title);
  void setThePath(const char* name);
  void setLogFile(const char* name);
  // Copies the value now; later changes of `control` do not reach the test.
  void setControlHandle(int& control);

  int getTestingMode() { return testmode; }
  int getGraphStatus() { return graphStatus; }
  char* getTitle() { return testTitle; }
  char* getLogFile() { return logFileName; }
  char* getPathName() { return thePath; }
  int isTestAlive() { return testAlive; }
  // 1 while the window side holds a connection to its logger.
  int isLoggerConnected() { return connectedToLogger; }
  // The port the window listens on for its logger (the counter value taken).
  int getPortToLog() { return portToLog; }
  // Why the last createLogger / initTest failed ("" when it did not).
  const char* lastError() { return lastErrorText.c_str(); }
  // The connection to the logger, for a descriptor watch; -1 without one.
  int loggerSocket();
  // What the logger has told since the last readLoggerNotices. What it
  // says of an earlier initTest than the latest is passed over.
  struct LoggerNotices {
    bool testEnded = false;     // the test of the latest initTest is over
    bool graphHidden = false;   // the user closed its plot: graphStatus is HIDE_GRAPH now
    bool loggerClosed = false;  // the logger closed the connection (see below)
  };
  // Takes everything the logger has told so far (never blocks). Once the
  // logger has closed the connection, or left a notice unfinished past its
  // deadline, the connection is closed and dropped here (loggerClosed), so
  // that the next initTest starts a new logger: a watch on loggerSocket()
  // must go at once then.
  LoggerNotices readLoggerNotices();
  // Milliseconds until a notice the logger has begun must be whole (call
  // readLoggerNotices again by then: no more bytes may come to wake a
  // watch); -1 when no notice is begun.
  int msLeftForLoggerNotice() const;

  // ---- logger side ----

  // One poll of the window connection that never blocks. The contract of
  // every reader of a window's commands (the graph side's too): 0 when
  // nothing, or not a whole command, is there (and before any window
  // connection); the command read otherwise, any value unchanged;
  // WINDOW_CLOSED once the connection has ended, and at every call after
  // it. Here, besides: KILL_TEST is
  // forwarded to the daemon (testAlive becomes 0) when this logger's test
  // is running (else it would end another's test); INITIATE_TEST or
  // LISTEN_TO_TEST means a further stream header began (the window started
  // its test again; see readTestFromWindow), and a malformed further
  // stream ends the connection.
  int readUserCommand();
  // One poll of the daemon link that never blocks. EMPTY when no message is
  // waiting (or the message is shorter than 4 bytes, which is dropped);
  // otherwise the message's first int32 after logCallback (TEST_RESULTS) or
  // userCallback (any other code) ran. The message is released afterwards.
  // A daemon notice keeps its text for lastDaemonNotice(). TEST_REFUSED
  // ends this logger's test (testAlive 0); so does TEST_ENDED, unless it is
  // the end of a test this logger killed (a test it sent after the kill
  // runs on), and so does a daemon link that closes; the window is told
  // (LOGGER_NOTICE_SIZE). TEST_ENDED starts a new time line, so the next
  // test's first point is at 0.
  int listenToDaemon();
  // The user closed this logger's plot, which it has hidden: graphStatus
  // becomes HIDE_GRAPH and the window is told (LOGGER_NOTICE_SIZE), so that
  // its Show Graph shows the plot again at the next click.
  void graphClosedByUser();
  // The text of the last daemon notice ("" before any).
  const char* lastDaemonNotice() { return daemonNotice.c_str(); }
  // 1 while the daemon link is connected.
  int isDaemonConnected();
  // What followed the last stream header: the parameter block of a test,
  // the command of a script; empty for a logger that only listens.
  const std::string& getTestParameters() const { return testParameters; }

  // readUserCommand: the window connection has ended.
  static constexpr int WINDOW_CLOSED = -1;
  // establishControl / readTestFromWindow: no window or a malformed stream.
  static constexpr int FAILED_STREAM = -2;
  // How long the logger side retries reaching its window (seconds).
  static constexpr int CONNECT_BACK_SECONDS = 30;

  // ---- port counter (shared by every program that connects back) ----

  // The port-counter file "<home>/CONFIG/.currentLoggers", locked for the
  // whole of the call: reads the next port (the port held in `port` when
  // the file holds no number; a value outside 13329..13349 starts again at
  // 13329), listens on the first port upward that is free (local peers
  // only), starts <home>/<program> with `leadingArgs` followed by the port
  // actually listened on (an argument vector, no shell; with `announce` it
  // first prints "\n<path> <port>\n"), waits until the program connects,
  // at most PROGRAM_CONNECT_SECONDS, writes the port + 1 back (truncating
  // the file) and unlocks.
  // Returns the accepted connection (caller deletes it) and sets `port` to
  // the counter value taken; or returns null with `error` set, when the
  // file cannot be opened or locked, the program cannot be started, it
  // ended before connecting, or it did not connect in time: then it is
  // killed and reaped, and `error` names it and gives `whySilent`, the
  // likely reason the caller knows for such a program. Either way nothing
  // is written back, the lock is released and no listener is left open.
  static TESSRAnet_tcpClient_c* connectProgramOnCounterPort(const char* program,
                                                            const std::vector<std::string>& leadingArgs,
                                                            int& port, std::string& error,
                                                            bool announce = false,
                                                            const std::string& whySilent = "");
  // How long a window waits for a program it started (a logger, a graph
  // program) to connect back. Long enough for a loaded host; past it the
  // program is taken for one that never will, so that no window, and no
  // other window waiting for the port-counter lock, waits for ever.
  static constexpr int PROGRAM_CONNECT_SECONDS = 15;

  // The counter's rule alone: `stored` when it lies in 13329..13349,
  // otherwise 13329.
  static int portInCounterRange(int stored);

  // ---- wire helpers (also used by the stand-ins and tests) ----

  // The stream header of the window-to-logger stream.
  struct StreamHeader {
    int testMode = 0;
    int hostLength = 0;
    int paramSize = 0;
    int graphStatus = 0;
    int titleLength = 0;
    int pathLength = 0;
    int logLength = 0;
    int programType = 0;
  };
  // Checks a header read off a connection: mode 1 or 2, title 1..
  // MAX_STREAM_TEXT, host 2..MAX_STREAM_TEXT (not empty), path and log
  // 0..MAX_STREAM_TEXT, parameter size 0..MAX_PARAM_SIZE. Returns "" when it is acceptable, else why not.
  static std::string checkStreamHeader(const StreamHeader& h);

  // Unpacks a parameter block into its words. False (words empty) when the
  // count or a length is negative, above its limit or runs past `size`, or
  // when bytes are left over.
  static bool unpackParameterBlock(const char* data, int size, std::vector<std::string>& words);
  // Packs words as a parameter block.
  static std::vector<char> packParameterBlock(int argc, char** argv);

  // The test message: int32 program type, int32 n, the name with its NUL in
  // n bytes. Parsing checks that n is 2..MAX_TEST_NAME+1, fits the message
  // and ends in the NUL; false otherwise.
  static std::vector<char> packTestMessage(int programType, const char* name);
  // A daemon notice: int32 TEST_ENDED or TEST_REFUSED, the text with its
  // NUL. Parsing takes the text up to its first NUL; false for any other
  // code or a message without the closing NUL.
  static std::vector<char> packDaemonNotice(int code, const std::string& text);
  static bool unpackDaemonNotice(const char* data, int size, int& code, std::string& text);
  // The window message (see LOGGER_OF_WINDOW). Parsing takes a path of 1 to
  // MAX_STREAM_TEXT - 1 bytes ending in the message's only NUL; false
  // otherwise.
  static std::vector<char> packWindowMessage(const char* path);
  static bool unpackWindowMessage(const char* data, int size, std::string& path);
  static bool unpackTestMessage(const char* data, int size, int& programType, std::string& name);

 protected:
  // Logger side: reads the rest of a stream header whose first int32
  // (the test mode) was already read, then the texts, and in test mode
  // INITIATE_TEST the parameters, all blocking. When the daemon link is
  // down, connects it to the host read. In test mode INITIATE_TEST,
  // forwards the test when no test of this logger is alive; a test that
  // arrives while one is alive is read and dropped with a line on standard
  // error. Returns 1, CONNECTION_FAILED or FAILED_STREAM.
  int readTestFromWindow(int testMode);
  // The two halves of readTestFromWindow: reading and checking the stream
  // (false when it is malformed or ends early; nothing is changed then),
  // and (re)connecting the daemon link and forwarding the test.
  bool readStreamFromWindow(int testMode, std::string& params);
  int forwardTestToDaemon(int testMode, const std::string& params);
  // Logger side: a fresh link to the daemon on daemonHost (false when it
  // cannot be reached); the test message and the parameters on it (the
  // link's write status).
  bool connectToDaemon();
  // Tells the daemon this logger's window, once per link and path.
  void declareWindowToDaemon();
  int sendTestToDaemon(const std::string& params);
  void takeDaemonNotice(const char* message, int size);
  void forwardKill(const char* bytes);
  // Logger side: the test this logger sent or listens to is over; the
  // window is told (see LOGGER_NOTICE_SIZE).
  void endOwnTest();
  // Logger side: a notice with `code` about the latest stream header.
  void tellWindow(int code);

  // Window side: writes all n bytes on sendClient; false when there is no
  // connection or the write did not complete.
  bool sendToLogger(const char* data, int n);
  // Window side: the stream header and the texts.
  bool sendStreamHead(const std::string& host);
  // Window side: closes the connection to the logger, which then ends (and
  // with it the test it sent); the next initTest starts a new one.
  void dropLogger();
  // Window side: takes one whole notice.
  void takeLoggerNotice(const std::string& notice, LoggerNotices& told);
  // Logger side: sends the queued notices the window connection takes now.
  void sendQueuedNotices();

  // ---- fields, in the order of the original class ----

  TESSRAnet_tcpClient_c* sendClient;            // window: from the logger; not closed by the destructor
  TESSRAnet_tcpClient_c* readClient;            // logger: to the window; owned
  TESSRAnet_tcpReflectorClient_c* testClient;   // logger: to the test daemon; owned
  int testStarted;                              // window: 1 after runThisTest / runThisScript
  int testAlive;                                // logger: 1 from a forwarded test until a kill
  int graphStatus;                              // SHOW_GRAPH or HIDE_GRAPH
  int portToLog;                                // window: counter port of the logger
  char* testTitle;                              // owned
  int totalParamSize;                           // window: from initTest
  int loggerStarted;                            // logger: 1 once connected to the window
  int connectedToLogger;                        // window: 1 while sendClient is the logger
  int programType;                              // IS_A_SCRIPT or NOT_A_SCRIPT
  char* logFileName;                            // owned; sent in the stream header
  int testmode;                                 // INITIATE_TEST or LISTEN_TO_TEST
  char* testId;                                 // reserved
  double startTimeStamp;                        // logger: time stamp of the first result, 0 before
  double logTime;                               // logger: seconds from the first to the latest result
  char* thePath;                                // owned
  void (*userCallback)(Norv_collab_test_c* test, void* userData);  // logger: non-result messages

  // Additions: the size of the message being handed to a callback, so a
  // test's logCallback can check its record before unpacking it; the host
  // of the test daemon read from the stream; the last failure text.
  int lastMessageSize;
  std::string daemonHost;
  std::string loggerTestName;  // logger: the test name it was started with
  std::string lastErrorText;
  std::string linkedHost;      // logger: the daemon host testClient was connected to
  std::string declaredWindow;  // logger: the window path the daemon was told on this link
  std::string daemonNotice;    // logger: the text of the last daemon notice
  std::string testParameters;  // logger: what followed the last stream header
  int endsAwaited;             // logger: kills forwarded whose TEST_ENDED has not come
  int testsToLogger;           // window: stream headers sent on the logger connection
  int testsFromWindow;         // logger: stream headers read from the window
  Norv_streamReader_c noticeReader;  // window: gathers notices off sendClient
  std::string noticeBytes;           // window: what came of the notice begun
  std::string noticesToWindow;       // logger: notices the connection has not taken yet
};

#endif
