// Notifications on Linux: the desktop's notification service through
// notify-send, title and message as separate arguments (no shell involved).

#include <thread>

#include "winregistry/process.h"
#include "winregistry/toast.h"

namespace winregistry {
namespace {

constexpr const char* kAppName = "--app-name=ZENT Share File";

class NotifySendNotifier : public Notifier {
 public:
    void Show(std::string_view title, std::string_view message) override {
        // "--" keeps a title that starts with a dash from reading as an option.
        (void)LaunchProcess("notify-send",
                            {kAppName, "--", std::string(title), std::string(message)});
    }
};

}  // namespace

void ShowLinkNotification(std::string_view title, std::string_view message,
                          std::function<void()> onOpen) {
    // With an action notify-send waits until the notification is closed and
    // prints the chosen action's name.
    std::thread([title = std::string(title), message = std::string(message),
                 onOpen = std::move(onOpen)] {
        auto chosen = CaptureOutput(
            "notify-send",
            {kAppName, "--expire-time=0", "--action=open=Open in browser", "--", title, message});
        if (!chosen) {
            // A notify-send too old for actions: the plain notification.
            SystemNotifier().Show(title, message);
        } else if (*chosen == "open\n" || *chosen == "open") {
            onOpen();
        }
    }).detach();
}

Notifier& SystemNotifier() {
    static NotifySendNotifier notifier;
    return notifier;
}

}  // namespace winregistry
