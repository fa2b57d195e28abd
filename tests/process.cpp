/*
 * Starts a child with pipes on its standard input, output and error, feeds and drains them in one
 * poll loop until both outputs end or the time runs out, and then reaps it. The same loop sends
 * the optional signals. A descriptor set to -1 marks a pipe end that is already closed, which poll
 * skips and the final cleanup leaves alone. argv must hold at least the program, given as a path,
 * since PATH is not searched.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char **environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

process_result run_process(const std::vector<std::string> &argv, const process_options &options) {
    process_result result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the child from holding spare pipe ends, while the copies made by dup2
    // below stay open in it.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries replace inherited variables of the same name.
    auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &extra : options.env) replaced |= name_of(extra) == name_of(entry);
        if (!replaced) env_strings.push_back(entry);
    }
    for (const std::string &e : options.env) env_strings.push_back(e);
    // Pointers are taken only once env_strings is complete, because a growing vector moves its
    // strings.
    std::vector<char *> env;
    for (std::string &e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the write ends of the outputs, reading them would never reach end of
    // file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // posix_spawn returns the error number itself; status stays -1.
        result.err = std::string("spawn failed: ") + strerror(rc);
        return result;
    }

    size_t written = 0;
    if (options.stdin_data.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else {
        // A blocking write of a large input could stall the loop while the child waits for its own
        // output to be read.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    // A child that stops reading then makes write fail instead of ending this process. The setting
    // is process-wide and outlasts the call.
    signal(SIGPIPE, SIG_IGN);

    auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    bool killed = false;
    int open_outputs = 2;
    while (open_outputs > 0) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
        int nfds = in_pipe[1] >= 0 ? 3 : 2;
        // The 20 ms limit keeps the time checks below running for a silent child.
        poll(fds, nfds, 20);
        std::string *sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; i++) {
            // A closed pipe with nothing left may report only POLLHUP; the read then returns 0 and
            // closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, n);
            } else {
                close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                open_outputs--;
            }
        }
        if (nfds == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_pipe[1], options.stdin_data.data() + written, options.stdin_data.size() - written);
            if (n > 0) written += n;
            if (n < 0 || written == options.stdin_data.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
        // The whole output so far is searched, so a text split between two reads is still found.
        if (!killed && !options.kill_when_printed.empty() &&
            result.out.find(options.kill_when_printed) != std::string::npos) {
            if (options.before_kill) options.before_kill();
            kill(pid, options.kill_signal);
            killed = true;
        }
        double elapsed = seconds_since(start);
        if (!interrupted && options.interrupt_after_s >= 0 && elapsed >= options.interrupt_after_s) {
            kill(pid, options.interrupt_signal);
            interrupted = true;
        }
        if (elapsed > options.timeout_s) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
    }
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]})
        if (fd >= 0) close(fd);

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL leaves status at -1.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}
