// The PIN endpoint: checking a PIN, and setting or clearing it.

#include "server/handlers.h"

namespace server {
namespace {

// Reads the JSON body up to kMaxJSONBody and returns its "pin" text. An unreadable body, bad JSON
// or a missing field all give "", which action=set then stores as an empty PIN.
std::string bodyPIN(http::Request& r) {
    std::string pin;
    auto body = r.ReadBody(kMaxJSONBody);
    if (!body) return pin;
    auto value = base::json::DecodeFirst(*body);
    if (!value || !base::json::TextField(*value, "pin", pin)) pin.clear();
    return pin;
}

}  // namespace

void HandlePIN(const Context& c, http::ResponseWriter& w, http::Request& r) {
    // A blocked peer is refused before its body is read.
    if (c.gate.Lockout().Blocked(peerOf(r))) {
        c.gate.RefusePIN(w, r, Gate::PinCheck::kLocked);
        return;
    }
    std::string pin = bodyPIN(r);
    if (r.Query("action") == "set") {
        // Changing an existing PIN needs the current one, taken by Gate::PresentedPIN. The new PIN
        // in the body is not used for this check.
        if (!c.shares.GetPIN().empty()) {
            if (auto result = c.gate.CheckPIN(r, Gate::PresentedPIN(r));
                result != Gate::PinCheck::kValid) {
                c.gate.RefusePIN(w, r, result);
                return;
            }
        } else if (!r.remoteIsLoopback) {
            // Without a PIN anyone could lock the owner out of their own files.
            http::Error(w, 403, "A first PIN can only be set on this computer");
            return;
        }
        c.shares.SetPIN(pin);
        http::JSON(w, {{"success", true}});
        return;
    }
    // Plain check. A locked result is refused outright. A wrong PIN still gets a 200 with valid
    // false, after TellTriesLeft.
    auto result = c.gate.CheckPIN(r, pin);
    if (result == Gate::PinCheck::kLocked) {
        c.gate.RefusePIN(w, r, result);
        return;
    }
    if (result == Gate::PinCheck::kWrong) c.gate.TellTriesLeft(w, r);
    http::JSON(w, {{"valid", result == Gate::PinCheck::kValid}});
}

}  // namespace server
