/*
 * Turns the byte stream from gdb into packets one byte at a time and builds framed replies, along
 * with the number and binary encodings used inside them. A caller keeps one gdb_decoder for its
 * stream and feeds gdb_decode_byte; the decoder holds all the state between calls, so a packet may
 * arrive split at any point. The collected data still has its escapes, which gdb_unescape removes.
 * gdb_frame adds no escapes, so binary data has to pass through gdb_escape first.
 */
#include "gdb_protocol.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// '*' is here because gdb reads it in a reply as the start of a run-length count.
bool gdb_needs_escape(char c) { return c == '$' || c == '#' || c == GDB_ESCAPE || c == '*'; }

// A byte while a packet's data is being read: '$' starts the packet over
// (the stream resynchronises on a fresh packet), '#' ends the data.
gdb_event gdb_decode_data(gdb_decoder *d, uint8_t byte) {
    if (byte == '$') {
        d->data.clear();
        d->too_long = false;
        d->sum = 0;
    } else if (byte == '#') {
        d->state = gdb_decoder::GDB_CHECK_HIGH;
    } else {
        // The sum wraps modulo 256, covers the bytes as sent with their escapes, and runs on past
        // GDB_PACKET_MAX, so an overlong packet can still be checked.
        d->sum = uint8_t(d->sum + byte);
        if (d->data.size() < GDB_PACKET_MAX)
            d->data.push_back(char(byte));
        else
            d->too_long = true;
    }
    return GDB_EVENT_NONE;
}

gdb_event gdb_decode_checksum_end(gdb_decoder *d) {
    d->state = gdb_decoder::GDB_IDLE;
    // Damage outranks length: a packet that is both corrupt and too long is reported as a bad
    // checksum.
    if (!d->check_ok || d->check != d->sum) return GDB_EVENT_BAD_CHECKSUM;
    return d->too_long ? GDB_EVENT_TOO_LONG : GDB_EVENT_PACKET;
}

}  // namespace

gdb_event gdb_decode_byte(gdb_decoder *d, uint8_t byte) {
    switch (d->state) {
    case gdb_decoder::GDB_IDLE:
        if (byte == '$') {
            d->state = gdb_decoder::GDB_DATA;
            d->data.clear();
            d->too_long = false;
            d->sum = 0;
            return GDB_EVENT_NONE;
        }
        if (byte == GDB_INTERRUPT) return GDB_EVENT_INTERRUPT;
        if (byte == '-') return GDB_EVENT_NACK;
        return GDB_EVENT_NONE;  // '+' and stray bytes
    case gdb_decoder::GDB_DATA: return gdb_decode_data(d, byte);
    case gdb_decoder::GDB_CHECK_HIGH: {
        const int digit = gdb_hex_digit(char(byte));
        // A bad digit is only remembered; the state still moves on, so that both checksum
        // characters are consumed.
        d->check_ok = digit >= 0;
        d->check = uint8_t(digit << 4);
        d->state = gdb_decoder::GDB_CHECK_LOW;
        return GDB_EVENT_NONE;
    }
    case gdb_decoder::GDB_CHECK_LOW: {
        const int digit = gdb_hex_digit(char(byte));
        d->check_ok = d->check_ok && digit >= 0;
        d->check = uint8_t(d->check | (digit & 0xF));
        return gdb_decode_checksum_end(d);
    }
    }
    return GDB_EVENT_NONE;
}

// "OK" sums to 0x4F + 0x4B = 0x9A and becomes "$OK#9a".
std::string gdb_frame(std::string_view data) {
    uint8_t sum = 0;
    for (char c : data) sum = uint8_t(sum + uint8_t(c));
    std::string framed;
    framed.reserve(data.size() + 4);
    framed.push_back('$');
    framed.append(data);
    framed.push_back('#');
    framed.push_back(HEX_DIGITS[sum >> 4]);
    framed.push_back(HEX_DIGITS[sum & 0xF]);
    return framed;
}

int gdb_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void gdb_append_hex(std::string *out, const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        out->push_back(HEX_DIGITS[bytes[i] >> 4]);
        out->push_back(HEX_DIGITS[bytes[i] & 0xF]);
    }
}

void gdb_append_word(std::string *out, uint32_t value) {
    // 0x12345678 is written as "78563412".
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    gdb_append_hex(out, bytes, sizeof bytes);
}

bool gdb_take_number(std::string_view *text, uint32_t *value) {
    uint64_t v = 0;
    size_t n = 0;
    for (; n < text->size(); n++) {
        const int digit = gdb_hex_digit((*text)[n]);
        if (digit < 0) break;
        v = v << 4 | uint64_t(digit);
        // Tested after each digit, so v stays within 36 bits and leading zeros cost nothing. On
        // failure neither text nor value has changed.
        if (v > UINT32_MAX) return false;
    }
    if (n == 0) return false;
    text->remove_prefix(n);
    *value = uint32_t(v);
    return true;
}

bool gdb_decode_hex(std::string_view text, std::string *bytes) {
    if (text.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = gdb_hex_digit(text[i]), low = gdb_hex_digit(text[i + 1]);
        // On this failure bytes keeps the pairs decoded so far.
        if (high < 0 || low < 0) return false;
        bytes->push_back(char(high << 4 | low));
    }
    return true;
}

bool gdb_decode_word(std::string_view text, uint32_t *value) {
    std::string bytes;
    if (text.size() != 8 || !gdb_decode_hex(text, &bytes)) return false;
    *value = 0;
    // Starts at the last byte, the most significant: "78563412" gives 0x12345678.
    for (int i = 3; i >= 0; i--) *value = *value << 8 | uint8_t(bytes[i]);
    return true;
}

bool gdb_unescape(std::string_view text, std::string *bytes) {
    bytes->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != GDB_ESCAPE) {
            bytes->push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return false;
        // '}' followed by 0x03 gives 0x23, a literal '#'.
        bytes->push_back(char(uint8_t(text[i]) ^ GDB_ESCAPE_XOR));
    }
    return true;
}

std::string gdb_escape(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (gdb_needs_escape(c)) {
            out.push_back(GDB_ESCAPE);
            c = char(uint8_t(c) ^ GDB_ESCAPE_XOR);
        }
        out.push_back(c);
    }
    return out;
}
