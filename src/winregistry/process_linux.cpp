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

void waitFor(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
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

}  // namespace

bool LaunchProcess(std::string_view program, const std::vector<std::string>& args,
                   const LaunchOptions& options) {
    std::string name(program);
    std::vector<char*> argv;
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int inputPipe[2] = {-1, -1};
    if (options.input && pipe2(inputPipe, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
    if (options.input) close(inputPipe[0]);
    if (rc != 0) {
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
        waitFor(pid);
    } else {
        std::thread([pid] { waitFor(pid); }).detach();
    }
    return true;
}

}  // namespace winregistry
