// Notifications on Windows: a toast shown by PowerShell, started hidden and
// not waited for.

#include "winregistry/process.h"
#include "winregistry/toast.h"

namespace winregistry {
namespace {

class PowerShellNotifier : public Notifier {
 public:
    void Show(std::string_view title, std::string_view message) override {
        (void)LaunchProcess(
            "powershell", toastArguments(title, message),
            LaunchOptions{.wait = Wait::kNo, .window = Window::kHidden, .input = std::nullopt});
    }
};

}  // namespace

// The tray-less start on Windows keeps to the ordinary toast, which already
// carries the URL in its text.
void ShowLinkNotification(std::string_view title, std::string_view message,
                          std::function<void()> /*onOpen*/) {
    ShowNotification(title, message);
}

Notifier& SystemNotifier() {
    static PowerShellNotifier notifier;
    return notifier;
}

}  // namespace winregistry
