#include "runtime.h"

#include <chrono>

#include "base/appdata.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "http/client.h"

namespace {

// A running instance answers a hand-off at once; one that accepts the
// connection and then hangs must not keep Explorer's click waiting.
constexpr std::chrono::seconds kHandOffTimeout{5};

}  // namespace

std::string getRuntimeInfoPath() {
    auto flavor = base::paths::NativeFlavor();
    return base::paths::Join(base::appdata::ConfigDir(), "runtime.json", flavor);
}

void saveRuntimeInfo(int port, const std::string& url, const std::string& token) {
    base::json::Value record;
    record["port"] = port;
    record["url"] = url;
    record["pid"] = currentProcessID();
    record["token"] = token;
    (void)base::fs::WriteFileAtomic(getRuntimeInfoPath(), base::json::Compact(record),
                                    base::fs::Readers::kOwnerOnly);
}

base::Result<RuntimeInfo> loadRuntimeInfo() {
    auto text = base::fs::ReadFile(getRuntimeInfoPath());
    if (!text) return std::unexpected(text.error());
    auto value = base::json::DecodeFirst(*text);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return base::Fail("runtime record is not an object");
    RuntimeInfo info;
    if (const auto* port = base::json::Field(*value, "port")) {
        if (!port->is_number_integer()) return base::Fail("runtime record: port is not an integer");
        info.Port = port->get<int>();
    }
    if (!base::json::TextField(*value, "url", info.URL)) {
        return base::Fail("runtime record: url is not a text");
    }
    if (const auto* pid = base::json::Field(*value, "pid"); pid && pid->is_number_integer()) {
        info.PID = pid->get<long long>();
    }
    // A record without a token (or with another value there) hands off
    // without one, and the instance refuses.
    (void)base::json::TextField(*value, "token", info.Token);
    return info;
}

HandOffResult tryIPCRequest(const std::string& endpoint, const std::string& absPath) {
    auto info = loadRuntimeInfo();
    if (!info || info->Port < 1 || info->Port > 65535) return {HandOff::kNoInstance, ""};
    // A record left by an instance that has ended: its port may be another
    // program's by now.
    if (info->PID > 0 && !base::fs::ProcessAlive(static_cast<std::uint64_t>(info->PID))) {
        return {HandOff::kNoInstance, ""};
    }
    base::json::Value body;
    body["path"] = absPath;
    auto started = std::chrono::steady_clock::now();
    auto reply =
        http::PostJSON("127.0.0.1", info->Port, "/api/" + endpoint, base::json::Compact(body),
                       kHandOffTimeout, {{"X-Owner-Token", info->Token}});
    if (!reply) {
        // On loopback a port without a listener refuses at once; only a
        // listener that hangs uses up the whole wait.
        bool hung = std::chrono::steady_clock::now() - started >= kHandOffTimeout;
        return {hung ? HandOff::kTimedOut : HandOff::kNoInstance, ""};
    }
    switch (reply->status) {
        case 200:
            return {HandOff::kAccepted, ""};
        case 404:  // our instance always has the route: another program took the port
            return {HandOff::kNoInstance, ""};
        default: {
            std::string reason = reply->body.substr(0, reply->body.find('\n'));
            std::erase_if(reason, [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            });
            return {HandOff::kRefused, std::string(base::TrimSpace(reason))};
        }
    }
}
