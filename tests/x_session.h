// A private X server (Xvfb) for tests that need a real window, a child
// process that runs beside the test, and the tools that drive and look at
// the window: xdotool for input, ImageMagick's import for screenshots and
// Xlib for what a window manager would send.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The program's path found on PATH, or empty.
std::string find_program(const std::string &name);

// The reason why window tests cannot run here, or empty when they can.
std::string x_tools_missing();

class x_server {
public:
    x_server() = default;
    x_server(const x_server &) = delete;
    x_server &operator=(const x_server &) = delete;
    ~x_server();
    // Starts Xvfb on a free display with a screen of this size and depth;
    // false (with why) when it does not come up.
    bool start(std::string &why, const std::string &screen = "1280x1024x24");
    const std::string &display() const { return display_; }
    std::string display_env() const { return "DISPLAY=" + display_; }
    // The environment of an SDL program on this display.
    std::vector<std::string> client_env() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A connection of the test's own to the server, held while it lives: Xvfb
// starts afresh when its last client leaves, pointer position and all.
class x_client {
public:
    explicit x_client(const x_server &x);
    x_client(const x_client &) = delete;
    x_client &operator=(const x_client &) = delete;
    ~x_client();
    // Moves the pointer to (x, y) of the screen; false when it did not get there.
    bool warp_pointer(int x, int y);

private:
    struct _XDisplay *display_;
};

// A program running beside the test, its standard output and error
// collected as they come.
class background_process {
public:
    background_process() = default;
    background_process(const background_process &) = delete;
    background_process &operator=(const background_process &) = delete;
    ~background_process();
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    // Reads what has arrived; true once the standard output holds text (at
    // or after from), false when the time runs out or the process ends first.
    bool wait_for_output(const std::string &text, double timeout_s, size_t from = 0);
    // The same for the standard error.
    bool wait_for_error(const std::string &text, double timeout_s, size_t from = 0);
    // The exit status, or -1 when it did not exit normally within the time
    // (it is then killed).
    int wait_exit(double timeout_s);
    void interrupt();  // SIGINT
    pid_t pid() const { return pid_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    bool pump(int timeout_ms);  // false once both outputs are closed
    bool wait_for(const std::string &stream, const std::string &text, double timeout_s, size_t from);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

// Runs xdotool on the display with these arguments; its standard output,
// or empty on failure.
std::string xdotool(const x_server &x, const std::vector<std::string> &args, double timeout_s = 10);
// The id of the first window whose title matches the regular expression,
// waiting for it to appear; empty when it does not.
std::string find_window(const x_server &x, const std::string &name_pattern, double timeout_s = 10);

struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The pixel as 0xRRGGBB.
    uint32_t at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
};

// Captures a window's content; false when the capture fails.
bool capture_window(const x_server &x, const std::string &window, rgb_image &image);
// Decodes a PNG file with ImageMagick; false when that fails.
bool read_png(const std::string &path, rgb_image &image);

// Covers the window with another one for a while, then takes that away, as
// another program's window would.
bool cover_window(const x_server &x, const std::string &window, double seconds);

// Asks the window to close, as a window manager's close button does.
bool request_close(const x_server &x, const std::string &window);
