// Notifications on Linux: the desktop's notification service through
// notify-send, title and message as separate arguments (no shell involved).

#include "winregistry/process.h"
#include "winregistry/toast.h"

namespace winregistry {
namespace {

class NotifySendNotifier : public Notifier {
 public:
    void Show(std::string_view title, std::string_view message) override {
        // "--" keeps a title that starts with a dash from reading as an option.
        (void)LaunchProcess("notify-send", {"--app-name=ZENT Share File", "--", std::string(title),
                                            std::string(message)});
    }
};

}  // namespace

Notifier& SystemNotifier() {
    static NotifySendNotifier notifier;
    return notifier;
}

}  // namespace winregistry
