#ifndef TESSRANET_DATAPACK_C_H
#define TESSRANET_DATAPACK_C_H

// A packer over a caller's buffer. One byte order for all programs (D5):
// big-endian 32-bit integers and big-endian IEEE-754 doubles.
//   packInt/packLong: 4 bytes; packDouble: 8 bytes; packChar: 1 byte;
//   pack(bytes, n): n raw bytes.
// The packer never owns the buffer and never reads or writes outside
// [buf, buf + size). A pack or unpack that would pass the end fails with
// FAILED, moves nothing and leaves the position unchanged; a failed unpack
// sets its output to 0 (raw unpack: leaves the destination untouched).
class TESSRAnet_datapack_c {
public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;

    TESSRAnet_datapack_c();

    // Start packing into / unpacking from buf of size bytes; position 0.
    // Return OK, or FAILED for a null buffer with size > 0 or a negative size.
    int initPack(char* buf, int size);
    int initUnpack(const char* buf, int size);

    int packInt(int value);
    // Writes the low 32 bits of value (two's complement). Values outside the
    // int32 range are truncated.
    int packLong(long value);
    int packDouble(double value);
    int packChar(char value);
    int pack(const void* bytes, int n);

    int unpackInt(int* value);
    // Reads 4 bytes and SIGN-EXTENDS them into the long: 0xFFFFFFFF gives -1.
    // A caller that means an unsigned 32-bit counter converts with
    // (uint32_t)value.
    int unpackLong(long* value);
    int unpackDouble(double* value);
    int unpackChar(char* value);
    int unpack(void* bytes, int n);

    // Bytes used so far (packing) or consumed (unpacking), and bytes left.
    int getPosition() const { return pos; }
    int getRemaining() const { return size - pos; }

    static int sizeof_int(int n) { return 4 * n; }
    static int sizeof_long(int n) { return 4 * n; }
    static int sizeof_double(int n) { return 8 * n; }
    static int sizeof_char(int n) { return n; }

private:
    char* wbuf;
    const char* rbuf;
    int size;
    int pos;
};

#endif
