#ifndef TESSRATEST_HOOKS_H
#define TESSRATEST_HOOKS_H

// Test hooks of the toolkit stand-in. They live here so that
// no system code needs a test seam: a test can run "the per-host server on
// 13727" or "the test daemon on 11907" on ephemeral ports, several side by
// side, and make one process play a host with another name.
//
// All hooks are process-wide, thread-safe, and off by default. Production code
// never calls them.

// Overrides the local host name that TESSRAnet_socketbase_c::getHostName
// reports. Null or "" restores the real name (gethostname).
void TESSRAtest_setLocalHostName(const char* name);

// Connect remap, consulted by every outgoing connection of the library
// (TESSRAdb_client_c::reconnect and its synchronous link,
// TESSRAnet_tcpClient_c::connectToServer,
// TESSRAnet_tcpReflectorClient_c::connectToServer,
// TESSRAnet_rpcCaller_c::call).
//   - mapHostPort: a connection to (host, port) goes to (toHost, toPort)
//     instead. toHost null keeps the host. The host is compared as text,
//     exactly as the caller gave it.
//   - mapPort: a connection to any host on `port` goes to toPort (same host).
// A (host, port) entry takes precedence over a port-only entry. Mapping an
// entry again replaces it; toPort <= 0 removes it.
void TESSRAtest_mapHostPort(const char* host, int port, const char* toHost, int toPort);
void TESSRAtest_mapPort(int port, int toPort);

// Listen remap, consulted by every listener of the library
// (TESSRAnet_tcpServer_c::init, TESSRAnet_tcpReflector_c::init,
// TESSRAnet_rpcManager_c::init, TESSRAdb_server_c::init): a listener asked
// for `port` binds toPort instead; toPort 0 means "any free port".
// A negative toPort removes the entry.
void TESSRAtest_mapListenPort(int port, int toPort);

// The port that the most recent listener asked for `requestedPort` actually
// bound (after remapping), or 0 if none has. Lets a test learn the ephemeral
// port of a server that a system class starts internally.
int TESSRAtest_boundPort(int requestedPort);

// Applies the maps (used by the library; exposed for tests and tools).
// connect: host/port are in-out; host must point to a buffer of hostLen bytes.
void TESSRAtest_applyConnectMap(char* host, int hostLen, int* port);
int TESSRAtest_applyListenMap(int port);

// Removes every map, the bound-port record and the host-name override.
void TESSRAtest_clearAll();

#endif
