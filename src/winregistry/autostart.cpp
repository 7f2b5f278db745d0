/*
 * Writes and reads the Run value through a RegistryStore, so the same logic serves the real
 * registry and an in-memory one; each function closes the key it opened before returning.
 */
#include "winregistry/autostart.h"

namespace winregistry {
namespace {

// The path is quoted so that one holding spaces, such as a folder under Program Files, is run as a
// whole.
std::string runCommand(std::string_view exePath) { return "\"" + std::string(exePath) + "\""; }

}  // namespace

base::Status SetStartAtLoginIn(RegistryStore& store, std::string_view exePath, bool on) {
    auto key = store.CreateKey(kRunKey);
    if (!key) return base::Fail("failed to open registry key " + std::string(kRunKey), key.error());
    auto changed = on ? store.SetStringValue(*key, kRunValue, runCommand(exePath))
                      : store.DeleteValue(*key, kRunValue);
    store.CloseKey(*key);
    // A value that is not there is as good as a deleted one.
    if (!changed && (on || StartsAtLoginIn(store, exePath))) {
        return base::Fail("failed to change registry value " + std::string(kRunValue),
                          changed.error());
    }
    return {};
}

bool StartsAtLoginIn(RegistryStore& store, std::string_view exePath) {
    auto key = store.OpenKeyForRead(kRunKey);
    if (!key) return false;
    auto command = store.GetStringValue(*key, kRunValue);
    store.CloseKey(*key);
    // Only an exact match counts, so a value written for a copy elsewhere reads as off.
    return command && *command == runCommand(exePath);
}

}  // namespace winregistry
