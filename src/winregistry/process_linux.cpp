#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "winregistry/process.h"

extern char** environ;

namespace winregistry {
namespace {

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the reader has gone: nothing more to do
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Starts `program` with standard input from `in` and standard output to
// `out` (-1: the null device); standard error goes to the null device.
// Returns the child's id, or -1.
pid_t spawn(std::string_view program, const std::vector<std::string>& args, int in, int out) {
    std::string name(program);
    std::vector<char*> argv;
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child must not inherit the server's sockets: a browser started
    // through xdg-open would otherwise keep the port open after we quit.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default signal handling, whatever we ignore.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool LaunchProcess(std::string_view program, const std::vector<std::string>& args,
                   const LaunchOptions& options) {
    int inputPipe[2] = {-1, -1};
    if (options.input && pipe2(inputPipe, O_CLOEXEC) != 0) return false;
    pid_t pid = spawn(program, args, inputPipe[0], -1);
    if (options.input) close(inputPipe[0]);
    if (pid < 0) {
        if (options.input) close(inputPipe[1]);
        return false;
    }
    if (options.input) {
        // A SIGPIPE here would end the whole program; the server ignores it
        // at start-up, and a write to a closed pipe then just fails.
        writeAll(inputPipe[1], *options.input);
        close(inputPipe[1]);
    }
    if (options.wait == Wait::kUntilExit) {
        (void)waitFor(pid);
    } else {
        std::thread([pid] { (void)waitFor(pid); }).detach();
    }
    return true;
}

std::optional<std::string> CaptureOutput(std::string_view program,
                                         const std::vector<std::string>& args) {
    int outputPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = spawn(program, args, -1, outputPipe[1]);
    close(outputPipe[1]);
    std::string output;
    if (pid >= 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(outputPipe[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(outputPipe[0]);
    if (pid < 0) return std::nullopt;
    int status = waitFor(pid);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace winregistry
