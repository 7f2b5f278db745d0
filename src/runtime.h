#pragma once

// The runtime record of a serving instance and the hand-off of share requests
// from a later process to it.

#include <string>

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

// Posts {"path": absPath} to /api/<endpoint> of the recorded instance on the
// loopback address. True only for a 200 answer within the time limit; never
// an error.
bool tryIPCRequest(const std::string& endpoint, const std::string& absPath);

// The operating system's identifier of this process.
long long currentProcessID();

// Keeps the memory of large, short-lived blocks (a PIN hash takes 19 MiB)
// from being cached per thread after they are freed, so that a flood of PIN
// checks cannot grow the process.
void limitAllocatorCaching();
