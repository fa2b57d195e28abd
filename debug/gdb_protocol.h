// The framing of the GDB remote serial protocol: packets "$data#cc" with a
// two-digit checksum, the acknowledgements '+' and '-', the interrupt byte
// 0x03, and the hexadecimal and escaped binary encodings inside packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Longest packet data accepted; announced to gdb as PacketSize. A longer
// packet is read to its end and answered with an error.
inline constexpr size_t GDB_PACKET_MAX = 0x4000;

inline constexpr uint8_t GDB_INTERRUPT = 0x03;  // Ctrl-C from gdb, outside a packet
inline constexpr char GDB_ESCAPE = '}';         // escapes the next byte, xor 0x20
inline constexpr uint8_t GDB_ESCAPE_XOR = 0x20;

// What one received byte completed.
enum gdb_event {
    GDB_EVENT_NONE,        // nothing yet, or a byte outside a packet that means nothing
    GDB_EVENT_PACKET,      // a packet with a good checksum: its data is in the decoder
    GDB_EVENT_BAD_CHECKSUM,
    GDB_EVENT_TOO_LONG,    // a well-framed packet longer than GDB_PACKET_MAX
    GDB_EVENT_INTERRUPT,
    GDB_EVENT_NACK,        // gdb asks for the last reply again
};

// Incremental decoder of the byte stream from gdb.
struct gdb_decoder {
    enum { GDB_IDLE, GDB_DATA, GDB_CHECK_HIGH, GDB_CHECK_LOW } state = GDB_IDLE;
    std::string data;      // the packet's data as received (escapes kept)
    bool too_long = false;
    uint8_t sum = 0;       // running checksum of the data
    uint8_t check = 0;     // the checksum sent, as far as it has arrived
    bool check_ok = true;  // both checksum characters are hexadecimal digits
};

gdb_event gdb_decode_byte(gdb_decoder *d, uint8_t byte);

// "$data#cc" for data.
std::string gdb_frame(std::string_view data);

// Value of a hexadecimal digit, or -1.
int gdb_hex_digit(char c);
// Appends bytes as two lower-case hexadecimal digits each.
void gdb_append_hex(std::string *out, const uint8_t *bytes, size_t n);
// Appends a 32-bit value as its four bytes in memory order (little-endian).
void gdb_append_word(std::string *out, uint32_t value);
// Reads the hexadecimal number at the front of text, up to the first
// non-digit, and removes it; false without digits or when it overflows 32 bits.
bool gdb_take_number(std::string_view *text, uint32_t *value);
// Decodes pairs of hexadecimal digits; false on an odd length or a non-digit.
bool gdb_decode_hex(std::string_view text, std::string *bytes);
// Reads a little-endian 32-bit value from eight hexadecimal digits.
bool gdb_decode_word(std::string_view text, uint32_t *value);
// Undoes the escapes of binary data; false on an escape at the very end.
bool gdb_unescape(std::string_view text, std::string *bytes);
// Escapes the bytes that may not appear raw in a packet: '$', '#', '}', '*'.
std::string gdb_escape(std::string_view bytes);
