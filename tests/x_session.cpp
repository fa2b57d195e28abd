/*
 * Runs programs beside a test and talks to a private X display. The server must be started first,
 * as its display name goes into the environment or the Xlib connection of what follows. Child
 * output travels through pipes that pump() empties into strings, and both the text waits and
 * wait_exit() are built on it. The xdotool and ImageMagick helpers are short-lived background
 * processes whose collected output is the result, while closing, covering and pointer moves go
 * through Xlib directly.
 */
#include "x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char **environ;

namespace {

using steady = std::chrono::steady_clock;

// The steady clock keeps a change of the system time from stretching or cutting a timeout.
double seconds_since(steady::time_point start) { return std::chrono::duration<double>(steady::now() - start).count(); }

// This process's environment with the changes applied: NAME=value sets,
// a bare NAME removes.
std::vector<std::string> changed_environment(const std::vector<std::string> &changes) {
    std::vector<std::string> result;
    auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        // Comparing up to the '=' lets DISPLAY=:7 displace an inherited DISPLAY=:0, and a bare
        // DISPLAY match it too. Without this the child could get two entries of one name.
        for (const std::string &c : changes) replaced |= name_of(c) == name_of(entry);
        if (!replaced) result.push_back(entry);
    }
    for (const std::string &c : changes)
        if (c.find('=') != std::string::npos) result.push_back(c);
    return result;
}

// The result points into the strings' own buffers, so they must outlive it and stay unchanged. The
// closing null marks the end of the list for posix_spawn.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> result;
    for (std::string &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string find_program(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry between two colons means the current directory, as in a shell.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}


std::string x_tools_missing() {
    for (const char *tool : {"Xvfb", "xdotool", "import"})
        if (find_program(tool).empty()) return std::string(tool) + " is not installed";
    return "";
}

// A pid of -1 must not reach kill(), which would signal every process the user may signal. The
// wait reaps the child, so no zombie stays behind.
x_server::~x_server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

std::vector<std::string> x_server::client_env() const {
    // Sanitizer builds would report SDL's lasting D-Bus connection as a leak.
    // Mesa's software renderer draws on the calling thread and keeps no
    // shader cache: a window of a parallel run then starts no thread per
    // CPU, and the leak check at exit has no other threads to stop.
    return {display_env(), "LSAN_OPTIONS=suppressions=" VELTRIN_SOURCE_DIR "/tests/data/sdl_leaks.supp",
            "LP_NUM_THREADS=0", "MESA_SHADER_CACHE_DISABLE=true"};
}

bool x_server::start(std::string &why, const std::string &screen) {
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) {
        why = "Xvfb is not installed";
        return false;
    }
    int ready[2];
    // Close-on-exec keeps both original ends out of Xvfb; the copy that dup2 makes as fd 3 does
    // not inherit the flag.
    if (pipe2(ready, O_CLOEXEC)) {
        why = "no pipe";
        return false;
    }
    // Xvfb picks a free display itself and writes its number to fd 3 once
    // it accepts clients.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    std::vector<char *> argv = pointers(args);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if Xvfb dies early,
    // instead of waiting out the whole 20 seconds.
    close(ready[1]);
    if (rc != 0) {
        // posix_spawn leaves the pid unspecified on failure; -1 stops the destructor from
        // signalling a stranger.
        pid_ = -1;
        close(ready[0]);
        why = "Xvfb did not start";
        return false;
    }
    std::string number;
    auto start = steady::now();
    // The number may arrive in pieces, so only the newline completes it. Polling in slices of 100
    // ms lets the deadline be checked while nothing comes.
    while (number.find('\n') == std::string::npos && seconds_since(start) < 20) {
        pollfd p = {ready[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[32];
        ssize_t n = read(ready[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, n);
    }
    close(ready[0]);
    // pid_ stays set on this path, so the destructor still ends the server.
    if (number.find('\n') == std::string::npos) {
        why = "Xvfb did not report a display";
        return false;
    }
    // A report of "7\n" becomes the display name ":7".
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// After wait_exit() the pid is -1 and nothing is killed, so out() and err() can be read while the
// object lives.
background_process::~background_process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) close(fd);
}

// argv[0] must be a path, because posix_spawn does not search PATH. The changes in env are applied
// to this process's own environment.
bool background_process::start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC)) return false;
    if (pipe2(err_pipe, O_CLOEXEC)) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = changed_environment(env);
    std::vector<char *> arg_ptrs = pointers(args), env_ptrs = pointers(envs);
    int rc = posix_spawn(&pid_, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child must hold the only write ends, or pump() would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        // posix_spawn returns the error number itself, so rc is used and not errno.
        err_ = std::string("spawn failed: ") + strerror(rc);
        return false;
    }
    return true;
}

// One round: waits up to timeout_ms, then reads at most once from either stream, so that a chatty
// one cannot starve the other.
bool background_process::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // poll skips negative descriptors, so a closed stream can stay in the array. On a timeout
    // revents is 0 and nothing is read.
    poll(fds, 2, timeout_ms);
    int *fd[2] = {&out_fd_, &err_fd_};
    std::string *sink[2] = {&out_, &err_};
    for (int i = 0; i < 2; i++) {
        // A hang-up can come without POLLIN. It must still lead to a read, whose 0 closes the
        // stream; otherwise poll would return at once on every later round.
        if (*fd[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = read(*fd[i], buf, sizeof buf);
        if (n > 0) {
            sink[i]->append(buf, n);
        } else {
            close(*fd[i]);
            *fd[i] = -1;
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

// stream refers to out_ or err_, which pump() extends, so the search sees new text. It starts
// again at from, which finds a text split over two reads.
bool background_process::wait_for(const std::string &stream, const std::string &text, double timeout_s, size_t from) {
    auto start = steady::now();
    while (stream.find(text, from) == std::string::npos) {
        // The last round may bring the text and also close the streams, hence one more search
        // before giving up.
        if (seconds_since(start) > timeout_s || !pump(20)) return stream.find(text, from) != std::string::npos;
    }
    return true;
}

bool background_process::wait_for_output(const std::string &text, double timeout_s, size_t from) {
    return wait_for(out_, text, timeout_s, from);
}

bool background_process::wait_for_error(const std::string &text, double timeout_s, size_t from) {
    return wait_for(err_, text, timeout_s, from);
}

// Pumps while it waits, since a child blocked on a full pipe would never exit. A second call skips
// the loop and returns the stored status.
int background_process::wait_exit(double timeout_s) {
    auto start = steady::now();
    while (pid_ > 0) {
        pump(20);
        int wstatus = 0;
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;
            // exit(3) gives 3, while death by a signal gives -1.
            status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            break;
        }
        if (seconds_since(start) > timeout_s) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            status_ = -1;
        }
    }
    // Output written just before the exit may still be in the pipes; this reads until both are at
    // end of file.
    while (pump(20)) {
    }
    return status_;
}

void background_process::interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
}

std::string xdotool(const x_server &x, const std::vector<std::string> &args, double timeout_s) {
    std::vector<std::string> argv = {find_program("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    background_process p;
    if (!p.start(argv, {x.display_env()})) return "";
    return p.wait_exit(timeout_s) == 0 ? p.out() : "";
}

// With --sync xdotool itself waits for a match. If none comes in time it is killed, its status is
// -1 and the result is empty.
std::string find_window(const x_server &x, const std::string &name_pattern, double timeout_s) {
    std::string found = xdotool(x, {"search", "--sync", "--name", name_pattern}, timeout_s);
    return found.substr(0, found.find('\n'));
}

namespace {

// An ImageMagick program's picture written as a binary PPM to its standard
// output: "P6", width, height, maximum value, one whitespace, the pixels.
bool read_ppm_output(const std::vector<std::string> &argv, const std::vector<std::string> &env, rgb_image &image) {
    background_process p;
    if (!p.start(argv, env)) return false;
    if (p.wait_exit(20) != 0) return false;
    std::istringstream in(p.out());
    std::string magic;
    int maxval = 0;
    in >> magic >> image.width >> image.height >> maxval;
    // A maximum of 255 means one byte per sample; larger maxima would take two.
    if (magic != "P6" || maxval != 255 || image.width <= 0 || image.height <= 0) return false;
    // tellg() stands behind the last digit of the maximum and the 1 steps over a single
    // whitespace. For "P6\n2 1\n255\n" that is 10 + 1 = 11, and 6 pixel bytes follow. Skipping
    // more would eat pixels whose values look like whitespace.
    size_t offset = static_cast<size_t>(in.tellg()) + 1;
    size_t bytes = static_cast<size_t>(image.width) * image.height * 3;
    if (p.out().size() < offset + bytes) return false;
    image.rgb.assign(p.out().begin() + offset, p.out().begin() + offset + bytes);
    return true;
}

}  // namespace

bool capture_window(const x_server &x, const std::string &window, rgb_image &image) {
    if (window.empty()) return false;  // import would wait for a click on some window
    return read_ppm_output({find_program("import"), "-window", window, "-depth", "8", "ppm:-"}, {x.display_env()},
                           image);
}

bool read_png(const std::string &path, rgb_image &image) {
    std::string convert = find_program("convert");
    return !convert.empty() && read_ppm_output({convert, path, "-depth", "8", "ppm:-"}, {}, image);
}

x_client::x_client(const x_server &x) : display_(XOpenDisplay(x.display().c_str())) {}

x_client::~x_client() {
    if (display_) XCloseDisplay(display_);
}

// XQueryPointer waits for the server's reply, so the warp sent before it has been carried out by
// then. The server holds the pointer on the screen, so a point outside it gives false.
bool x_client::warp_pointer(int x, int y) {
    if (!display_) return false;
    Window root = DefaultRootWindow(display_);
    XWarpPointer(display_, None, root, 0, 0, 0, 0, x, y);
    Window root_back, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(display_, root, &root_back, &child, &rx, &ry, &wx, &wy, &mask);
    return rx == x && ry == y;
}

// window is a decimal id, as find_window() returns it; stoul throws on other text. True means that
// the event was sent, not that the window has closed.
bool request_close(const x_server &x, const std::string &window) {
    if (window.empty()) return false;
    Display *dpy = XOpenDisplay(x.display().c_str());
    if (!dpy) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(dpy, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(dpy);
    return sent != 0;
}

bool cover_window(const x_server &x, const std::string &window, double seconds) {
    if (window.empty()) return false;
    Display *dpy = XOpenDisplay(x.display().c_str());
    if (!dpy) return false;
    Window target = std::stoul(window), root = DefaultRootWindow(dpy), child = 0;
    XWindowAttributes a;
    int left = 0, top = 0;
    // A window's own position is relative to its parent, so its corner is translated to root
    // coordinates, where the cover is placed.
    bool ok = XGetWindowAttributes(dpy, target, &a) && XTranslateCoordinates(dpy, target, root, 0, 0, &left, &top, &child);
    if (ok) {
        XSetWindowAttributes cover_attributes{};
        // Override-redirect keeps a window manager from moving or framing the cover.
        cover_attributes.override_redirect = True;
        cover_attributes.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
        Window cover = XCreateWindow(dpy, root, left, top, a.width, a.height, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover_attributes);
        XMapRaised(dpy, cover);
        // Without this the map request could sit in Xlib's buffer during the sleep and nothing
        // would be covered.
        XSync(dpy, False);
        usleep(useconds_t(seconds * 1e6));
        XDestroyWindow(dpy, cover);
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
    return ok;
}
