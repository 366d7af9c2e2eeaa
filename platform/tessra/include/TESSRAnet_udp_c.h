#ifndef TESSRANET_UDP_C_H
#define TESSRANET_UDP_C_H

// A UDP socket (close-on-exec). The system opens one per key/value client,
// aimed at the server's DEFAULT_UDP_REFLECTOR_PORT, and sends nothing over it.
class TESSRAnet_udp_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;
    static constexpr int NON_BLOCKING_HAS_NO_DATA = -2;

    TESSRAnet_udp_c();
    ~TESSRAnet_udp_c();  // closes
    TESSRAnet_udp_c(const TESSRAnet_udp_c&) = delete;
    TESSRAnet_udp_c& operator=(const TESSRAnet_udp_c&) = delete;

    // Opens the socket bound to port on all interfaces (0 = any free port).
    // Calling it again closes the earlier socket first. OK or FAILED.
    int init(int port);
    // Sets the destination of send(). The host is resolved now (connect
    // remap applies); a host that does not resolve gives FAILED and keeps
    // the old address. OK or FAILED.
    int setSendAddress(const char* host, int port);
    // Counts datagrams and bytes sent and received (getters below).
    void enableInstrumentation();
    // Makes receive() return NON_BLOCKING_HAS_NO_DATA instead of waiting.
    int makeNonBlocking();

    // Sends one datagram to the send address: OK or FAILED.
    int send(const char* buf, int len);
    // Receives one datagram into buf (at most len bytes): its size (>= 0),
    // NON_BLOCKING_HAS_NO_DATA, or FAILED.
    int receive(char* buf, int len);

    int getSockFd() const { return fd; }
    int getLocalPort() const;
    long getPacketsSent() const { return packetsSent; }
    long getPacketsReceived() const { return packetsReceived; }

private:
    int fd;
    int nonBlocking;
    int instrumented;
    int haveAddress;
    unsigned char address[16];  // struct sockaddr_in
    long packetsSent, packetsReceived;
};

#endif
