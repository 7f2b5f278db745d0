#pragma once

// The command line: the program's options and a parser with the usual flag
// syntax ("-name" or "--name"; "-name=value" or "-name value"; a flag alone or
// "-flag=true|false"; parsing stops at the first non-option or after "--").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

struct Options {
    std::string share;
    std::string unshare;
    bool installContextMenu = false;
    bool uninstallContextMenu = false;
    int64_t port = 80;
    int64_t maxConnections = 1000;
    int64_t maxClientConnections = 0;  // 0: an eighth of maxConnections
    std::string pin;
    bool noTray = false;
    bool noHide = false;
    bool foreground = false;  // accepted, no effect
    bool daemon = false;      // accepted, no effect
    // Host names that requests may name besides the machine's own (a VPN or
    // reverse-proxy name), in the order given.
    std::vector<std::string> allowHosts;
    std::vector<std::string> rest;  // arguments after the options (ignored)
};

enum class Stream { kStdout, kStderr };

// Parsing ended the program: print `text` to `stream`, exit with `status`
// (0 after a help request, 2 after an error).
struct Exit {
    int status = 0;
    std::string text;
    Stream stream = Stream::kStdout;
};

// Parses `args`, the arguments after the program name. `program` names the
// program in the option list.
std::variant<Options, Exit> Parse(std::string_view program, std::span<const std::string> args);

// The option list: each option with its value placeholder and usage text.
std::string Usage(std::string_view program);

}  // namespace cli
