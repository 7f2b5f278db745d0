#pragma once

// The runtime record of a serving instance and the hand-off of share requests
// from a later process to it.

#include <string>
#include <vector>

#include "base/error.h"

struct RuntimeInfo {
    int Port = 0;
    std::string URL;
    long long PID = 0;
    // The serving instance's owner token: a hand-off that presents it is the
    // owner's (see server::Server::OwnerToken).
    std::string Token;
};

// <application data>/zent-share/runtime.json
std::string getRuntimeInfoPath();

// Records the bound port, the URL and the owner token with this process's
// id. Written through a temporary file and a rename, readable by the user
// alone (the token is what lets a program share any folder); failures are
// ignored (later hand-offs simply find no instance).
void saveRuntimeInfo(int port, const std::string& url, const std::string& token);

base::Result<RuntimeInfo> loadRuntimeInfo();

// How a hand-off to the recorded instance ended.
enum class HandOff {
    kAccepted,    // 200: the running instance took the request
    kNoInstance,  // no record, its process has ended, or nothing of ours answers
    kRefused,     // any other answer: the instance is there and said no
    kTimedOut,    // the port accepted but no answer came in time
};

// How a hand-off ended; on kRefused, the instance's reason when it gave one
// (the first line of its reply, printable characters only).
struct HandOffResult {
    HandOff outcome;
    std::string reason;
};

// Posts {"path": absPath} to /api/<endpoint> of the recorded instance on the
// loopback address, with the record's owner token (which a PIN-locked
// instance accepts in place of the PIN), and tells how that went; never an
// error. Only kNoInstance leaves room for a server of this process: after
// kRefused or kTimedOut a live instance holds the record and the port.
HandOffResult tryIPCRequest(const std::string& endpoint, const std::string& absPath);

// The arguments after the program name, as UTF-8. Windows: read as UTF-16
// from the process's command line, since `argv` is in the ANSI code page and
// loses every character outside it; an unpaired surrogate comes out as bytes
// that are not valid UTF-8, so it is refused like any unrepresentable name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Claims the one instance of this user for the life of the process: a lock
// on a file in the application-data folder on Linux, a named mutex in the
// user's session on Windows. False when another process holds it; true also
// when the claim cannot be made at all (nothing then tells the instances
// apart).
bool claimSingleInstance();

// The operating system's identifier of this process.
long long currentProcessID();

// Keeps the memory of large, short-lived blocks (a PIN hash takes 19 MiB)
// from being cached per thread after they are freed, so that a flood of PIN
// checks cannot grow the process.
void limitAllocatorCaching();
