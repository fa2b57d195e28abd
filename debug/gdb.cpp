// The connection to gdb and the control of the run: packets are read between
// slices, the hart is held while gdb looks at it, and each run ends in a
// stop reply that says why it stopped.
#include "gdb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "board.h"
#include "emulate.h"
#include "gdb_protocol.h"
#include "gdb_target.h"
#include "runloop.h"

namespace {

// gdb's signal numbers, which the stop replies carry.
constexpr int GDB_SIGINT = 2;
constexpr int GDB_SIGILL = 4;
constexpr int GDB_SIGTRAP = 5;
constexpr int GDB_SIGBUS = 10;
constexpr int GDB_SIGSEGV = 11;
constexpr int GDB_SIGSYS = 12;

// While the hart runs, the socket is looked at once every this many passes:
// often enough for Ctrl-C to feel immediate, rarely enough to cost nothing.
constexpr uint32_t GDB_POLL_PASSES = 8;
// While the hart is held, each pass waits this long for gdb, so that the
// run loop still shows the window and takes its events.
constexpr int GDB_HELD_WAIT_MS = 10;
constexpr size_t GDB_READ_CHUNK = 4096;

constexpr uint32_t EXIT_CODE_MASK = 0xFF;  // a W reply carries one byte of the status

struct gdb_session {
    int listen_fd = -1;
    int client_fd = -1;
    bool held = false;            // the hart waits for gdb
    bool machine_ended = false;   // a trap, ECALL, EBREAK or halt stopped the machine while gdb was there
    bool run_over = false;        // the run ends at this pass
    bool stepping = false;        // the hart was let go for one instruction
    bool resuming = false;        // the next instruction runs even if a breakpoint names it
    bool interrupt_requested = false;
    uint32_t passes_since_poll = 0;
    int end_signal = 0;           // the signal of the event that stopped the machine, 0 before one
    bool exited = false;          // the guest ended the run through the semihosting exit
    gdb_watch_hit watch_hit = {};
    std::string stop_reply = "S05";
    std::string last_reply;       // sent again when gdb asks with '-'
    gdb_decoder decoder;
    // Nothing waits for the client: bytes it sent are taken only once
    // every reply before them went, and replies its socket does not take
    // yet wait here. A client that never reads stops being read, and the
    // run loop keeps its passes (and so sees an interrupt).
    std::string inbox;            // bytes from the client not taken yet
    std::string outbox;           // bytes for the client not sent yet
    hart_io board_io;             // the board's event callbacks, which the stub's wrap
};

gdb_session session;

// ---- the ends of the machine ----

int gdb_trap_signal(uint32_t cause) {
    switch (cause) {
    case CAUSE_ILLEGAL_INSN: return GDB_SIGILL;
    case CAUSE_MISALIGNED_FETCH:
    case CAUSE_MISALIGNED_LOAD:
    case CAUSE_MISALIGNED_STORE: return GDB_SIGBUS;
    default: return GDB_SIGTRAP;
    }
}

void gdb_trap_hook(rv_state *rv) {
    session.board_io.trap_hook(rv);
    session.end_signal = gdb_trap_signal(trap_cause(rv));
}

void gdb_ecall_hook(rv_state *rv) {
    session.board_io.ecall_hook(rv);
    if (board.stop_requested) session.end_signal = GDB_SIGSYS;
}

// The board moves PC on only for semihosting calls: a stop with PC moved is
// the exit call, a stop without is a HALT or an unexpected breakpoint.
void gdb_ebreak_hook(rv_state *rv) {
    const uint32_t pc = rv->PC;
    session.board_io.ebreak_hook(rv);
    if (!board.stop_requested) return;
    if (rv->PC != pc)
        session.exited = true;
    else
        session.end_signal = GDB_SIGTRAP;
}

// A machine that stopped without a hook saying why failed to fetch or
// translate: outside memory, or an instruction it cannot run.
int gdb_end_signal(const rv_state *rv) {
    if (session.end_signal) return session.end_signal;
    return rv->PC < board.mem_size ? GDB_SIGILL : GDB_SIGSEGV;
}

bool gdb_machine_stopped(const rv_state *rv) { return board.stop_requested || rv->halt; }

// ---- sending ----

// Sends what the socket takes now.
void gdb_flush() {
    while (!session.outbox.empty()) {
        const ssize_t n = send(session.client_fd, session.outbox.data(), session.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            session.outbox.clear();  // the reading side notices the lost client
            return;
        }
        session.outbox.erase(0, size_t(n));
    }
}

void gdb_send_raw(std::string_view bytes) {
    if (session.client_fd < 0) return;
    session.outbox.append(bytes);
    gdb_flush();
}

void gdb_reply(std::string_view data) {
    session.last_reply = gdb_frame(data);
    gdb_send_raw(session.last_reply);
}

std::string gdb_signal_reply(int signal) {
    char reply[8];
    std::snprintf(reply, sizeof reply, "T%02x", signal);
    return reply;
}

// Holds the hart and tells gdb why.
void gdb_stop(const std::string &reply) {
    session.held = true;
    session.stepping = false;
    session.stop_reply = reply;
    gdb_reply(reply);
}

std::string gdb_watch_reply(const gdb_watch_hit &hit) {
    const char *name = hit.kind == GDB_POINT_WRITE ? "watch" : hit.kind == GDB_POINT_READ ? "rwatch" : "awatch";
    char reply[40];
    std::snprintf(reply, sizeof reply, "T%02x%s:%x;", GDB_SIGTRAP, name, hit.addr);
    return reply;
}

// ---- the client ----

void gdb_drop_client(rv_state *rv) {
    close(session.client_fd);
    session.client_fd = -1;
    session.decoder = {};
    session.inbox.clear();
    session.outbox.clear();
    session.interrupt_requested = false;
    gdb_remove_all_points(rv);
    // Without gdb the machine goes on, or ends as it would have.
    session.held = false;
    if (session.machine_ended) session.run_over = true;
}

void gdb_take_client(int fd) {
    if (session.client_fd >= 0) {
        close(fd);  // one gdb at a time
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    session.client_fd = fd;
    session.decoder = {};
    // gdb expects a stopped target when it connects.
    if (!session.held) session.stop_reply = "S05";
    session.held = true;
    session.stepping = false;
}

// Lets the hart go: continue, or one instruction. A machine that stopped
// ends the run instead.
void gdb_resume(rv_state *rv, bool step) {
    if (session.machine_ended) {
        gdb_reply("W00");
        session.run_over = true;
        return;
    }
    gdb_point_kind kind;
    session.held = false;
    session.stepping = step;
    session.resuming = gdb_breakpoint_at(rv->PC, &kind);
    session.watch_hit = {};
}

// The optional address of c and s (and after the signal of C and S).
void gdb_resume_at(rv_state *rv, std::string_view args, bool step) {
    uint32_t addr;
    if (gdb_take_number(&args, &addr)) rv->PC = addr;
    gdb_resume(rv, step);
}

void gdb_resume_with_signal(rv_state *rv, std::string_view args, bool step) {
    const size_t semicolon = args.find(';');
    gdb_resume_at(rv, semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1), step);
}

// vCont;action[:thread];...: the one thread takes the first action.
void gdb_handle_vcont(rv_state *rv, std::string_view args) {
    if (args.empty() || args[0] != ';' || args.size() < 2) {
        gdb_reply("E01");
        return;
    }
    const char action = args[1];
    if (action == 'c' || action == 'C') gdb_resume(rv, false);
    else if (action == 's' || action == 'S') gdb_resume(rv, true);
    else gdb_reply("E01");
}

// addr,len at the front of args, followed by sep (or the end for m).
bool gdb_take_range(std::string_view *args, uint32_t *addr, uint32_t *len) {
    if (!gdb_take_number(args, addr) || args->empty() || (*args)[0] != ',') return false;
    args->remove_prefix(1);
    return gdb_take_number(args, len);
}

void gdb_handle_read_memory(std::string_view args) {
    uint32_t addr, len;
    if (!gdb_take_range(&args, &addr, &len) || !args.empty()) return gdb_reply("E01");
    // The reply must fit in a packet.
    if (len > GDB_PACKET_MAX / 2) len = GDB_PACKET_MAX / 2;
    gdb_reply(gdb_read_memory(addr, len));
}

// M (hexadecimal data) and X (escaped binary data).
void gdb_handle_write_memory(rv_state *rv, std::string_view args, bool binary) {
    uint32_t addr, len;
    std::string bytes;
    if (!gdb_take_range(&args, &addr, &len) || args.empty() || args[0] != ':') return gdb_reply("E01");
    args.remove_prefix(1);
    const bool decoded = binary ? gdb_unescape(args, &bytes) : gdb_decode_hex(args, &bytes);
    if (!decoded || bytes.size() != len) return gdb_reply("E01");
    gdb_write_memory(rv, addr, bytes);
    gdb_reply("OK");
}

// Ztype,addr,kind and ztype,addr,kind (conditions after ';' are ignored).
void gdb_handle_point(rv_state *rv, std::string_view args, bool insert) {
    uint32_t type, addr, len;
    if (!gdb_take_number(&args, &type) || args.empty() || args[0] != ',') return gdb_reply("E01");
    args.remove_prefix(1);
    if (!gdb_take_range(&args, &addr, &len)) return gdb_reply("E01");
    if (type > GDB_POINT_ACCESS) return gdb_reply("");
    const auto kind = gdb_point_kind(type);
    const bool done = insert ? gdb_insert_point(rv, kind, addr, len) : gdb_remove_point(rv, kind, addr, len);
    gdb_reply(done ? "OK" : "E01");
}

void gdb_handle_read_register(const rv_state *rv, std::string_view args) {
    uint32_t number;
    std::string hex;
    if (!gdb_take_number(&args, &number) || !gdb_read_register(rv, number, &hex)) return gdb_reply("E01");
    gdb_reply(hex);
}

void gdb_handle_write_register(rv_state *rv, std::string_view args) {
    uint32_t number, value;
    if (!gdb_take_number(&args, &number) || args.empty() || args[0] != '=') return gdb_reply("E01");
    args.remove_prefix(1);
    const bool done = gdb_decode_word(args, &value) && gdb_write_register(rv, number, value);
    gdb_reply(done ? "OK" : "E01");
}

// qXfer:features:read:target.xml:offset,length
void gdb_handle_features(std::string_view args) {
    constexpr std::string_view annex = "target.xml:";
    uint32_t offset, len;
    if (!args.starts_with(annex)) return gdb_reply("E00");
    args.remove_prefix(annex.size());
    if (!gdb_take_range(&args, &offset, &len)) return gdb_reply("E01");
    const std::string_view xml = gdb_target_xml();
    if (offset > xml.size()) return gdb_reply("E01");
    const std::string_view part = xml.substr(offset, std::min<size_t>(len, GDB_PACKET_MAX / 2));
    const bool last = offset + part.size() >= xml.size();
    gdb_reply((last ? "l" : "m") + gdb_escape(part));
}

void gdb_handle_query(std::string_view packet) {
    if (packet.starts_with("qSupported")) {
        char features[96];
        std::snprintf(features, sizeof features, "PacketSize=%zx;qXfer:features:read+;swbreak+;hwbreak+",
                      GDB_PACKET_MAX);
        gdb_reply(features);
    } else if (packet.starts_with("qXfer:features:read:")) {
        gdb_handle_features(packet.substr(std::strlen("qXfer:features:read:")));
    } else if (packet == "qAttached") {
        gdb_reply("1");  // quitting gdb detaches: the machine runs on
    } else if (packet == "qC") {
        gdb_reply("QC1");
    } else if (packet == "qfThreadInfo") {
        gdb_reply("m1");
    } else if (packet == "qsThreadInfo") {
        gdb_reply("l");
    } else {
        gdb_reply("");
    }
}

void gdb_handle_v(rv_state *rv, std::string_view packet) {
    if (packet == "vCont?") gdb_reply("vCont;c;C;s;S");
    else if (packet.starts_with("vCont")) gdb_handle_vcont(rv, packet.substr(std::strlen("vCont")));
    else gdb_reply("");
}

void gdb_detach(rv_state *rv) {
    gdb_reply("OK");
    gdb_drop_client(rv);
}

// k: the run ends as after the interrupt signal. No reply is expected.
void gdb_kill() { interrupted = 1; }

void gdb_handle_packet(rv_state *rv, std::string_view packet) {
    if (packet.empty()) return gdb_reply("");
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return gdb_reply(session.stop_reply);
    case 'g': return gdb_reply(gdb_read_registers(rv));
    case 'G': return gdb_reply(gdb_write_registers(rv, args) ? "OK" : "E01");
    case 'p': return gdb_handle_read_register(rv, args);
    case 'P': return gdb_handle_write_register(rv, args);
    case 'm': return gdb_handle_read_memory(args);
    case 'M': return gdb_handle_write_memory(rv, args, false);
    case 'X': return gdb_handle_write_memory(rv, args, true);
    case 'Z': return gdb_handle_point(rv, args, true);
    case 'z': return gdb_handle_point(rv, args, false);
    case 'c': return gdb_resume_at(rv, args, false);
    case 's': return gdb_resume_at(rv, args, true);
    case 'C': return gdb_resume_with_signal(rv, args, false);
    case 'S': return gdb_resume_with_signal(rv, args, true);
    case 'D': return gdb_detach(rv);
    case 'k': return gdb_kill();
    case 'H':
    case 'T': return gdb_reply("OK");  // the one thread
    case 'q': return gdb_handle_query(packet);
    case 'v': return gdb_handle_v(rv, packet);
    default: return gdb_reply("");
    }
}

void gdb_take_byte(rv_state *rv, uint8_t byte) {
    switch (gdb_decode_byte(&session.decoder, byte)) {
    case GDB_EVENT_PACKET:
        gdb_send_raw("+");
        gdb_handle_packet(rv, session.decoder.data);
        break;
    case GDB_EVENT_BAD_CHECKSUM: gdb_send_raw("-"); break;
    case GDB_EVENT_TOO_LONG:
        gdb_send_raw("+");
        gdb_reply("E01");
        break;
    case GDB_EVENT_INTERRUPT:
        if (!session.held) session.interrupt_requested = true;
        break;
    case GDB_EVENT_NACK: gdb_send_raw(session.last_reply); break;
    case GDB_EVENT_NONE: break;
    }
}

// Takes the bytes of the inbox while their replies go out at once and no
// signal asked the run to end.
void gdb_take_inbox(rv_state *rv) {
    const int client = session.client_fd;
    size_t taken = 0;
    while (taken < session.inbox.size() && session.outbox.empty() && !interrupted && session.client_fd == client)
        gdb_take_byte(rv, uint8_t(session.inbox[taken++]));
    if (session.client_fd == client) session.inbox.erase(0, taken);
}

// Sends what waits to be sent, takes what waits to be taken, and while
// both are done reads on, up to the client's end if it has left.
void gdb_serve_client(rv_state *rv, short revents) {
    gdb_flush();
    gdb_take_inbox(rv);
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    while (session.client_fd >= 0 && session.outbox.empty() && session.inbox.empty() && !interrupted) {
        char bytes[GDB_READ_CHUNK];
        const ssize_t n = recv(session.client_fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return gdb_drop_client(rv);
        session.inbox.assign(bytes, size_t(n));
        gdb_take_inbox(rv);
    }
}

// Accepts or refuses a new client and serves the client, waiting at most
// wait_ms for either: for the client's socket to take replies while some
// wait, else for its bytes (not at all while bytes wait to be taken).
void gdb_serve(rv_state *rv, int wait_ms) {
    const bool client = session.client_fd >= 0;
    const bool sending = !session.outbox.empty();
    if (client && !sending && !session.inbox.empty()) wait_ms = 0;
    pollfd fds[2] = {{session.listen_fd, POLLIN, 0}, {session.client_fd, short(sending ? POLLOUT : POLLIN), 0}};
    if (poll(fds, client ? 2 : 1, wait_ms) < 0) return;
    // The client first: one that left just before another came makes room for it.
    if (client) gdb_serve_client(rv, fds[1].revents);
    if (fds[0].revents & POLLIN) {
        const int fd = accept4(session.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) gdb_take_client(fd);
    }
}

// ---- running ----

// One instruction with the watchpoints checked; true when it stopped the
// run (a watchpoint, or the machine's end).
bool gdb_step(rv_state *rv) {
    gdb_step_instruction(rv, &session.watch_hit);
    return session.watch_hit.hit || gdb_machine_stopped(rv) || session.exited;
}

// With watchpoints every access is checked, one instruction at a time;
// otherwise the translated slice runs, which never passes a breakpoint.
void gdb_run_slice(rv_state *rv) {
    if (session.stepping || session.resuming) {
        session.resuming = false;
        if (gdb_step(rv) || session.stepping) return;
    }
    if (!gdb_watching()) return rv_run_slice(rv);
    gdb_point_kind kind;
    for (uint32_t n = 0; n < rv->attr->slice_cycles; n++)
        if (gdb_breakpoint_at(rv->PC, &kind) || gdb_step(rv)) return;
}

// After a slice: the reason to hold the hart, if there is one.
void gdb_check_stop(rv_state *rv) {
    gdb_point_kind kind;
    if (session.exited) {
        char reply[8];
        std::snprintf(reply, sizeof reply, "W%02x", uint32_t(board.guest_status) & EXIT_CODE_MASK);
        if (session.client_fd >= 0) gdb_reply(reply);
        session.run_over = true;
    } else if (gdb_machine_stopped(rv)) {
        if (session.client_fd < 0) {
            session.run_over = true;
            return;
        }
        session.machine_ended = true;
        gdb_stop(gdb_signal_reply(gdb_end_signal(rv)));
    } else if (session.watch_hit.hit) {
        gdb_stop(gdb_watch_reply(session.watch_hit));
    } else if (session.stepping) {
        gdb_stop(gdb_signal_reply(GDB_SIGTRAP));
    } else if (gdb_breakpoint_at(rv->PC, &kind)) {
        gdb_stop(gdb_signal_reply(GDB_SIGTRAP) + (kind == GDB_POINT_SOFTWARE ? "swbreak:;" : "hwbreak:;"));
    }
}

}  // namespace

bool gdb_listen(uint16_t port, bool wait) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    socklen_t length = sizeof addr;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        std::fprintf(stderr, "cannot listen for gdb on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    session.listen_fd = fd;
    session.held = wait;
    std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", ntohs(addr.sin_port));
    return true;
}

bool gdb_enabled() { return session.listen_fd >= 0; }

void gdb_attach(rv_state *rv) {
    session.board_io = rv->io;
    gdb_target_attach(rv);
    rv->io.trap_hook = gdb_trap_hook;
    rv->io.ecall_hook = gdb_ecall_hook;
    rv->io.ebreak_hook = gdb_ebreak_hook;
    runloop_extras.pass = gdb_pass;
}

void gdb_take_bytes(rv_state *rv, const uint8_t *bytes, size_t n) {
    // A packet may end the client's session (D) halfway through the bytes.
    const int client = session.client_fd;
    for (size_t i = 0; i < n && session.client_fd == client; i++) gdb_take_byte(rv, bytes[i]);
}

bool gdb_pass(rv_state *rv) {
    if (session.held || ++session.passes_since_poll >= GDB_POLL_PASSES) {
        session.passes_since_poll = 0;
        gdb_serve(rv, session.held ? GDB_HELD_WAIT_MS : 0);
    }
    if (session.run_over) return false;
    if (session.held) return true;
    if (session.interrupt_requested) {
        session.interrupt_requested = false;
        gdb_stop(gdb_signal_reply(GDB_SIGINT));
        return true;
    }
    // Without a client the machine ends as it always does.
    if (gdb_machine_stopped(rv)) return false;
    gdb_run_slice(rv);
    gdb_check_stop(rv);
    return !session.run_over;
}
