#ifndef TESSRANET_RPCCALLER_C_H
#define TESSRANET_RPCCALLER_C_H

#include <string>

// The calling side of a remote call by name (one TCP connection per call).
// Wire, each message inside the 32-bit length frame of D5:
//   request: int32 nameLen, name (no NUL), int32 argLen, args
//   reply:   int32 status (0 = handler ran; -1 = no such call), int32 handler
//            result, int32 outLen, out
class TESSRAnet_rpcCaller_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int CALL_TIMEOUT_MS = 30000;

    TESSRAnet_rpcCaller_c();
    ~TESSRAnet_rpcCaller_c();

    // Sets the call name, server host and port (copied; may be called again
    // at any time). OK, or FAILED for a null name or host.
    int init(const char* name, const char* host, int port);

    // Makes the call: connects (connect remap applies; time-out
    // CONNECT_TIMEOUT_MS), sends the request, waits for the reply (time-out
    // CALL_TIMEOUT_MS). OK: *reply = new char[*replyLen + 1] owned by the
    // caller (delete[]), with a 0 byte after the data (D7); the handler's own
    // result is then getLastResult(). FAILED when no server answers, the
    // connection is refused, the name is not served, the reply is malformed
    // or a time-out passes; *reply is then null and *replyLen 0.
    // reply or replyLen may be null if the caller does not want the reply.
    int call(const char* args, int argLen, char** reply, int* replyLen);

    // The handler's result of the last successful call (0 before any).
    int getLastResult() const { return lastResult; }

private:
    std::string name, host;
    int port;
    int lastResult;
};

#endif
