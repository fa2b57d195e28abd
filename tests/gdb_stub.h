// The emulator with its gdb stub as a process beside the test, the real
// gdb-multiarch driven in batch mode against it, and a raw protocol client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gdb_protocol.h"
#include "process.h"
#include "test_files.h"
#include "x_session.h"

inline constexpr double GDB_TIMEOUT_S = 60 * BUILD_SLOWDOWN;

// veltrin [--noscreen] --gdb 0 [extra] <image>, with the port it listens on.
struct stub_machine {
    temp_dir dir;
    background_process veltrin;
    uint16_t port = 0;
    bool noscreen = true;
    std::vector<std::string> env;  // changes to veltrin's environment

    // Starts the image at path (copied first: start-up writes beside it);
    // false when the stub does not report its port.
    bool start(const std::string &image_path, const std::vector<std::string> &extra = {"--gdb-wait"}) {
        const std::string image = dir.file("image.bin");
        std::filesystem::copy_file(image_path, image);
        std::vector<std::string> argv = {veltrin_binary(), "--gdb", "0"};
        if (noscreen) argv.push_back("--noscreen");
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(image);
        const std::string prefix = "gdb: listening on 127.0.0.1:";
        if (!veltrin.start(argv, env) || !veltrin.wait_for_error(prefix, GDB_TIMEOUT_S)) return false;
        const size_t at = veltrin.err().find(prefix) + prefix.size();
        if (!veltrin.wait_for_error("\n", GDB_TIMEOUT_S, at)) return false;
        port = uint16_t(std::stoi(veltrin.err().substr(at)));
        return port != 0;
    }
};

// The reason why gdb tests cannot run here, or empty.
inline std::string gdb_missing() { return find_program("gdb-multiarch").empty() ? "gdb-multiarch is not installed" : ""; }

// gdb-multiarch's command line: the program's symbols, the connection to
// the stub, then the commands in order.
inline std::vector<std::string> gdb_argv(const std::string &elf, uint16_t port, const std::vector<std::string> &commands) {
    std::vector<std::string> argv = {find_program("gdb-multiarch"), "-batch", "-nx",
                                     "-ex", "set architecture riscv:rv32",
                                     "-ex", "file " + elf,
                                     "-ex", "target remote 127.0.0.1:" + std::to_string(port)};
    for (const std::string &c : commands) {
        argv.push_back("-ex");
        argv.push_back(c);
    }
    return argv;
}

// Environment of gdb: no symbol server is asked.
inline const std::vector<std::string> GDB_ENV = {"DEBUGINFOD_URLS="};


// A client that speaks the protocol by hand.
class raw_client {
public:
    ~raw_client() { close_connection(); }
    bool connect_to(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    void send_bytes(const std::string &bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Sends the packet again and again, never reading a reply, until the
    // connection takes no more (the stub stopped reading) or limit bytes went.
    size_t flood(const std::string &data, size_t limit = size_t(64) << 20) {
        const std::string packet = gdb_frame(data);
        size_t sent = 0;
        for (int refused = 0; sent < limit && refused < 20;) {
            const ssize_t n = send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
                if (size_t(n) < packet.size()) refused++;  // the rest of this packet is dropped: garbage to the stub
                continue;
            }
            refused++;
            pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        return sent;
    }
    // Sends a packet and returns the data of the reply; acks() holds the
    // acknowledgements that came before it.
    std::string request(const std::string &data) {
        send_bytes(gdb_frame(data));
        return reply();
    }
    // The data of the next whole packet, or "<none>" when none comes in time.
    std::string reply(double timeout_s = GDB_TIMEOUT_S) {
        acks_.clear();
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            size_t hash = buffer_.find('#', buffer_.find('$'));
            if (buffer_.find('$') != std::string::npos && hash != std::string::npos && buffer_.size() >= hash + 3) {
                const size_t dollar = buffer_.find('$');
                acks_ = buffer_.substr(0, dollar);
                std::string data = buffer_.substr(dollar + 1, hash - dollar - 1);
                EXPECT_EQ(buffer_.substr(dollar, hash + 3 - dollar), gdb_frame(data)) << "checksum of the reply";
                buffer_.erase(0, hash + 3);
                return data;
            }
            if (!fill(timeout_s - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())) {
                acks_ = buffer_;
                buffer_.clear();
                return "<none>";
            }
        }
    }
    // Waits for the acknowledgement bytes alone (no packet follows them).
    std::string acks_only(size_t count) {
        while (buffer_.size() < count && fill(GDB_TIMEOUT_S)) {
        }
        std::string acks = buffer_;
        buffer_.clear();
        return acks;
    }
    const std::string &acks() const { return acks_; }
    // True when the stub closes the connection within the time.
    bool closed_by_peer(double timeout_s) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout_s) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            const ssize_t n = recv(fd_, &c, 1, 0);
            if (n <= 0) return true;
        }
        return false;
    }
    void close_connection() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    bool fill(double timeout_s) {
        pollfd p = {fd_, POLLIN, 0};
        if (timeout_s <= 0 || poll(&p, 1, int(timeout_s * 1000)) <= 0) return false;
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, size_t(n));
        return true;
    }
    int fd_ = -1;
    std::string buffer_;
    std::string acks_;
};
