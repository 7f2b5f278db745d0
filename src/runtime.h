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
};

// <application data>/zent-share/runtime.json
std::string getRuntimeInfoPath();

// Records the bound port and URL with this process's id. Written through a
// temporary file and a rename; failures are ignored (later hand-offs simply
// find no instance).
void saveRuntimeInfo(int port, const std::string& url);

base::Result<RuntimeInfo> loadRuntimeInfo();

// How a hand-off to the recorded instance ended.
enum class HandOff {
    kAccepted,    // 200: the running instance took the request
    kNoInstance,  // no record, or nothing of ours answers on its port
    kLocked,      // 401: the instance has a PIN, which the hand-off never carries
    kRefused,     // any other answer: the instance is there and said no
    kTimedOut,    // the port accepted but no answer came in time
};

// Posts {"path": absPath} to /api/<endpoint> of the recorded instance on the
// loopback address and tells how that went; never an error. Only kNoInstance
// and kLocked leave room for a server of this process: after kRefused or
// kTimedOut a live instance holds the record and the port.
HandOff tryIPCRequest(const std::string& endpoint, const std::string& absPath);

// The arguments after the program name, as UTF-8. Windows: read as UTF-16
// from the process's command line, since `argv` is in the ANSI code page and
// loses every character outside it; an unpaired surrogate comes out as bytes
// that are not valid UTF-8, so it is refused like any unrepresentable name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The operating system's identifier of this process.
long long currentProcessID();

// Keeps the memory of large, short-lived blocks (a PIN hash takes 19 MiB)
// from being cached per thread after they are freed, so that a flood of PIN
// checks cannot grow the process.
void limitAllocatorCaching();
