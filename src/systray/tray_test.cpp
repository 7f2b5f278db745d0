/*
 * Tests RunSystray by running it on its own thread against FakeTray, which records every menu and
 * icon call and lets a test click items by title, and Recorder, whose DesktopActions lambdas
 * change its fields under a mutex and log events that tests wait for. FakeTray::Run runs onReady
 * to completion before marking ready, then blocks until Quit, calls onExit and closes the click
 * channel. A test therefore calls Start, which returns once the menu is built, then clicks and
 * polls with bounded waits because the action loop answers on another thread. Standalone tests
 * cover ClickChannel, clipboardCommand and the layout of defaultIcon's ICO bytes.
 */
#include "systray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "systray/launchers.h"

namespace systray {
namespace {

using namespace std::chrono_literals;

// A tray that records what the program puts into it and lets the test click.
class FakeTray : public TrayFacility {
 public:
    // One recorded menu line; its index in entries_ is the ItemId handed back, and separators take
    // an index too.
    struct Entry {
        std::string title;  // "-" for a separator
        std::string tooltip;
        bool enabled = true;
        // Left empty for plain items and set for check items, so a test can tell a plain item from
        // an unchecked one.
        std::optional<bool> checked = std::nullopt;  // a check item's mark
    };
    // Only the symbol's size is kept, enough to compare against qr::Encode of the same text.
    struct ShownCode {
        std::string title, caption;
        int size = 0;
    };

    // onReady runs on a thread that is joined before ready_ is set, so WaitReady returns only once
    // the whole menu has been built.
    void Run(std::function<void()> onReady, std::function<void()> onExit) override {
        std::thread ready(onReady);
        ready.join();
        {
            std::unique_lock lock(mu_);
            ready_ = true;
            cv_.notify_all();
            // The wait releases mu_, so the menu calls and getters keep working while Run blocks
            // until Quit sets quit_.
            cv_.wait(lock, [&] { return quit_; });
        }
        onExit();
        // Closing after onExit wakes any Wait on the channel with no item, which is what lets the
        // action loop end.
        Clicks().Close();
    }
    void SetIcon(std::span<const std::uint8_t> ico) override {
        std::lock_guard lock(mu_);
        iconSize_ = ico.size();
    }
    void SetTooltip(std::string_view text) override {
        std::lock_guard lock(mu_);
        tooltip_ = text;
    }
    ItemId AddItem(std::string_view title, std::string_view tooltip) override {
        std::lock_guard lock(mu_);
        entries_.push_back({std::string(title), std::string(tooltip)});
        // Ids are positions: with the first line at 0 and a separator at 1, the console item is id
        // 2.
        return static_cast<ItemId>(entries_.size() - 1);
    }
    ItemId AddCheckItem(std::string_view title, std::string_view tooltip, bool checked) override {
        std::lock_guard lock(mu_);
        entries_.push_back({std::string(title), std::string(tooltip), true, checked});
        return static_cast<ItemId>(entries_.size() - 1);
    }
    void SetItemChecked(ItemId item, bool checked) override {
        std::lock_guard lock(mu_);
        // at() throws on an id never handed out instead of writing past the end.
        entries_.at(item).checked = checked;
    }
    void ShowCode(std::string_view title, const qr::Symbol& code,
                  std::string_view caption) override {
        std::lock_guard lock(mu_);
        shown_.push_back({std::string(title), std::string(caption), code.size});
    }
    void DisableItem(ItemId item) override {
        std::lock_guard lock(mu_);
        entries_.at(item).enabled = false;
    }
    void SetItemTitle(ItemId item, std::string_view title) override {
        std::lock_guard lock(mu_);
        entries_.at(item).title = title;
    }
    void AddSeparator() override {
        std::lock_guard lock(mu_);
        entries_.push_back({"-", ""});
    }
    void Quit() override {
        std::lock_guard lock(mu_);
        // Counted on every call; TearDown calls Quit again, so tests read QuitCalls before the
        // fixture ends.
        ++quitCalls_;
        quit_ = true;
        cv_.notify_all();
    }

    void WaitReady() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return ready_; });
    }
    // Clicks the item titled `title`, waiting (bounded) for the loop to take it.
    void Click(std::string_view title) {
        // A missing title records a failure and yields -1.
        ItemId id = idOf(title);
        // Offer succeeds only while a receiver is waiting, so this retries up to 500 times 10ms
        // apart (about 5s) until the action loop is back in Wait.
        for (int i = 0; i < 500; ++i) {
            if (Clicks().Offer(id)) return;
            std::this_thread::sleep_for(10ms);
        }
        // FAIL only returns from Click; the calling test carries on.
        FAIL() << "click on " << title << " never taken";
    }
    // One click, dropped when nobody waits.
    bool ClickOnce(std::string_view title) { return Clicks().Offer(idOf(title)); }

    std::vector<Entry> Entries() {
        std::lock_guard lock(mu_);
        return entries_;
    }
    std::string Title(ItemId id) {
        std::lock_guard lock(mu_);
        return entries_.at(id).title;
    }
    std::string Tooltip() {
        std::lock_guard lock(mu_);
        return tooltip_;
    }
    std::size_t IconSize() {
        std::lock_guard lock(mu_);
        return iconSize_;
    }
    int QuitCalls() {
        std::lock_guard lock(mu_);
        return quitCalls_;
    }
    std::vector<ShownCode> Shown() {
        std::lock_guard lock(mu_);
        return shown_;
    }
    // The mark of the item titled `title` once it is `wanted`, waiting
    // (bounded) for the action loop to set it.
    std::optional<bool> CheckedOnce(std::string_view title, bool wanted) {
        // Returns as soon as the mark matches; otherwise, after about 5s, returns the actual mark
        // so the EXPECT shows what was there.
        ItemId id = idOf(title);
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mu_);
                if (entries_.at(id).checked == wanted) return wanted;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mu_);
        return entries_.at(id).checked;
    }

 private:
    // Linear search on the first match, so a repeated title such as "-" always resolves to the
    // first separator.
    ItemId idOf(std::string_view title) {
        std::lock_guard lock(mu_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].title == title) return static_cast<ItemId>(i);
        }
        ADD_FAILURE() << "no item " << title;
        return -1;
    }

    // Guards every field below; cv_ signals changes to ready_ and quit_.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Entry> entries_;
    std::vector<ShownCode> shown_;
    std::string tooltip_;
    std::size_t iconSize_ = 0;
    bool ready_ = false;
    bool quit_ = false;
    int quitCalls_ = 0;
};

// Words of a made-up platform, so the tests show where each one goes.
constexpr winregistry::ContextMenuWords kWords{
    .installItem = "Install Menu",
    .installTooltip = "Install tip",
    .uninstallItem = "Uninstall Menu",
    .uninstallTooltip = "Uninstall tip",
    .installed = "Menu installed!",
    .uninstalled = "Menu uninstalled!",
    .installFailed = "Failed to install menu: ",
    .uninstallFailed = "Failed to uninstall menu: ",
    .installedLine = "",
    .uninstalledLine = "",
};
constexpr winregistry::AutostartWords kAutostartWords{
    .item = "Start at Boot",
    .tooltip = "Boot tip",
    .enabled = "Will start!",
    .disabled = "Will not start!",
    .failed = "Failed to switch: ",
};

// Records the actions; each recorded call is also announced, so the test
// can wait for the action loop to have handled a click.
class Recorder {
 public:
    // Runs `f` under mu and returns its result, so tests and the action lambdas read and write the
    // fields below without racing.
    template <typename F>
    auto Locked(F f) {
        std::lock_guard lock(mu);
        return f();
    }
    // Each lambda captures this, so the Recorder has to outlive both the returned actions and the
    // RunSystray thread using them.
    DesktopActions Actions() {
        return DesktopActions{
            .primaryURL = [this] { return Locked([&] { return url; }); },
            .toggleConsole =
                [this] {
                    Locked([&] {
                        consoleVisible = !consoleVisible;
                        return 0;
                    });
                },
            .isConsoleVisible = [this] { return Locked([&] { return consoleVisible; }); },
            .subclassSystrayWindow =
                [this](std::function<void()> cb) {
                    Locked([&] {
                        iconClick = cb;
                        return 0;
                    });
                },
            .installContextMenu = [this]() -> base::Status {
                // The event is recorded before blocking, so a test that sees "install" knows the
                // action loop is inside this call.
                Record("install");
                // With the default gate this returns at once; a test that swaps in a promise's
                // future holds the loop here until it sets the value.
                installGate.wait();
                // Install always fails, so the tests see the installFailed words followed by this
                // message and its cause.
                return base::Fail("failed to create registry key X", base::Error("denied"));
            },
            .uninstallContextMenu = [this]() -> base::Status {
                Record("uninstall");
                // Uninstall succeeds and clears installed, which the menu marks are expected to
                // follow.
                Locked([&] { return installed = false; });
                return {};
            },
            .isContextMenuInstalled = [this] { return Locked([&] { return installed; }); },
            .setStartAtLogin = [this](bool on) -> base::Status {
                Record(on ? "autostart on" : "autostart off");
                // A forced failure returns before startsAtLogin changes, so the state and the
                // item's mark stay where they were.
                if (Locked([&] { return autostartFails; })) {
                    return base::Fail("failed to open registry key Run", base::Error("denied"));
                }
                Locked([&] { return startsAtLogin = on; });
                return {};
            },
            .startsAtLogin = [this] { return Locked([&] { return startsAtLogin; }); },
            .notify =
                [this](std::string_view t, std::string_view m) {
                    Record("notify " + std::string(t) + "|" + std::string(m));
                },
            .openBrowser = [this](std::string_view u) { Record("browser " + std::string(u)); },
            .copyToClipboard = [this](std::string_view u) { Record("copy " + std::string(u)); },
            .menuWords = &kWords,
            .autostartWords = &kAutostartWords,
        };
    }

    void Record(std::string event) {
        std::lock_guard lock(mu);
        events.push_back(std::move(event));
        // Wakes WaitEvents after each event.
        cv.notify_all();
    }
    // Waits (bounded) until `n` events are recorded, then returns them.
    std::vector<std::string> WaitEvents(std::size_t n) {
        std::unique_lock lock(mu);
        // Gives up after 5s and returns whatever arrived, so a short list shows up in the
        // EXPECT_EQ rather than hanging.
        cv.wait_for(lock, 5s, [&] { return events.size() >= n; });
        return events;
    }

    std::mutex mu;
    std::condition_variable cv;
    // The menu's first line is built from this URL at start.
    std::string url = "http://192.168.1.5:8080";
    bool consoleVisible = false;
    // Starts as installed, which is why the expected menu marks Install and not Uninstall.
    bool installed = true;
    bool startsAtLogin = false;
    bool autostartFails = false;
    std::function<void()> iconClick;
    std::vector<std::string> events;
    // A deferred task with an empty body, so wait() just runs it and never blocks.
    std::shared_future<void> installGate = std::async(std::launch::deferred, [] {}).share();
};

class RunSystrayTest : public ::testing::Test {
 protected:
    // actions is a member so the copy handed to RunSystray by reference lives as long as the
    // runner thread.
    void Start() {
        actions = recorder.Actions();
        runner = std::thread([this] { RunSystray(tray, actions); });
        tray.WaitReady();
    }
    // Quit unblocks FakeTray::Run; the join is skipped when the test already joined after clicking
    // Quit.
    void TearDown() override {
        tray.Quit();
        if (runner.joinable()) runner.join();
    }

    FakeTray tray;
    Recorder recorder;
    DesktopActions actions;
    std::thread runner;
};

TEST_F(RunSystrayTest, BuildsTheMenuInOrderWithTheFirstLineDisabled) {
    Start();
    using E = FakeTray::Entry;
    // Separators come out enabled with no mark, the same as the entries AddSeparator records.
    std::vector<E> expected = {
        {"ZENT Share (http://192.168.1.5:8080)", "Server status", false},
        {"-", "", true},
        {"Show Console Window", "Bring up the console window", true},
        {"Open Web File Manager", "Open in browser", true},
        {"Copy Server Link", "Copy URL to clipboard", true},
        {"Show QR Code", "Show the server link as a QR code", true},
        {"-", "", true},
        // The one in effect is marked.
        {"Install Menu", "Install tip", true, true},
        {"Uninstall Menu", "Uninstall tip", true, false},
        {"Start at Boot", "Boot tip", true, false},
        {"-", "", true},
        {"Quit", "Quit ZENT Share File", true},
    };
    auto entries = tray.Entries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].title, expected[i].title);
        EXPECT_EQ(entries[i].tooltip, expected[i].tooltip);
        EXPECT_EQ(entries[i].enabled, expected[i].enabled);
        EXPECT_EQ(entries[i].checked, expected[i].checked);
    }
    EXPECT_EQ(tray.Tooltip(), "ZENT Share File Server");
    // The fake stores only the byte count, so this checks that the icon passed in was
    // defaultIcon's.
    EXPECT_EQ(tray.IconSize(), defaultIcon().size());
}

TEST_F(RunSystrayTest, WithoutAConsoleWindowTheItemIsLeftOut) {
    // Starts by hand because the console actions must be cleared before RunSystray reads them.
    actions = recorder.Actions();
    actions.toggleConsole = nullptr;
    actions.isConsoleVisible = nullptr;
    runner = std::thread([this] { RunSystray(tray, actions); });
    tray.WaitReady();
    std::vector<std::string> titles;
    for (const auto& e : tray.Entries()) titles.push_back(e.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"ZENT Share (http://192.168.1.5:8080)", "-",
                                                "Open Web File Manager", "Copy Server Link",
                                                "Show QR Code", "-", "Install Menu",
                                                "Uninstall Menu", "Start at Boot", "-", "Quit"}));
    // Nothing to toggle, so the icon click is not caught either.
    EXPECT_FALSE(recorder.Locked([&] { return static_cast<bool>(recorder.iconClick); }));
    // Quit has to come through the menu here, since the runner is joined before TearDown.
    tray.Click("Quit");
    runner.join();
}

TEST_F(RunSystrayTest, ConsoleItemStartsWithTheConsolesRealState) {
    // Set before Start, with no other thread running yet, so no lock is needed.
    recorder.consoleVisible = true;  // shown at start (no-hide)
    Start();
    // Index 2 is the console item: first line at 0, separator at 1.
    EXPECT_EQ(tray.Title(2), "Hide Console Window");
    tray.Click("Hide Console Window");
    // The retitle happens on the action loop's thread, so this polls for up to about 5s.
    for (int i = 0; i < 500 && tray.Title(2) != "Show Console Window"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(tray.Title(2), "Show Console Window");
}

TEST_F(RunSystrayTest, ConsoleItemAndIconClickRetitle) {
    Start();
    tray.Click("Show Console Window");
    for (int i = 0; i < 500 && tray.Title(2) != "Hide Console Window"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(tray.Title(2), "Hide Console Window");
    EXPECT_TRUE(recorder.Locked([&] { return recorder.consoleVisible; }));

    tray.Click("Hide Console Window");
    for (int i = 0; i < 500 && tray.Title(2) != "Show Console Window"; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(tray.Title(2), "Show Console Window");

    auto iconClick = recorder.Locked([&] { return recorder.iconClick; });
    ASSERT_TRUE(iconClick);
    // Called on the test thread, and the next lines check at once, so the icon click is expected
    // to retitle before it returns.
    iconClick();  // as the window procedure would, on the window's thread
    EXPECT_EQ(tray.Title(2), "Hide Console Window");
    EXPECT_TRUE(recorder.Locked([&] { return recorder.consoleVisible; }));
}

TEST_F(RunSystrayTest, ActionsUseTheCurrentUrlAndNotify) {
    Start();
    recorder.Locked([&] {
        recorder.url = "http://10.0.0.2";
        return 0;
    });
    tray.Click("Open Web File Manager");
    tray.Click("Copy Server Link");
    tray.Click("Uninstall Menu");
    // Three clicks give five events: copy and uninstall each add a notify, while opening the
    // browser adds none.
    auto events = recorder.WaitEvents(5);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "browser http://10.0.0.2",
                          "copy http://10.0.0.2",
                          "notify ZENT Share File|Server URL copied to clipboard!",
                          "uninstall",
                          "notify ZENT Share File|Menu uninstalled!",
                      }));
    // The first line keeps the URL it was built with.
    EXPECT_EQ(tray.Title(0), "ZENT Share (http://192.168.1.5:8080)");
}

TEST_F(RunSystrayTest, TheMarksFollowTheEntriesAndTheStartAtLogin) {
    Start();
    tray.Click("Uninstall Menu");
    // The uninstall click moves the mark from Install to Uninstall.
    EXPECT_EQ(tray.CheckedOnce("Uninstall Menu", true), true);
    EXPECT_EQ(tray.CheckedOnce("Install Menu", false), false);

    tray.Click("Start at Boot");
    EXPECT_EQ(tray.CheckedOnce("Start at Boot", true), true);
    tray.Click("Start at Boot");
    EXPECT_EQ(tray.CheckedOnce("Start at Boot", false), false);
    // A switch that fails says why and keeps the mark where the state is.
    recorder.Locked([&] { return recorder.autostartFails = true; });
    tray.Click("Start at Boot");
    // Eight events; the failed switch notifies the failed words, then the error's message and its
    // cause joined by ": ".
    EXPECT_EQ(
        recorder.WaitEvents(8),
        (std::vector<std::string>{
            "uninstall",
            "notify ZENT Share File|Menu uninstalled!",
            "autostart on",
            "notify ZENT Share File|Will start!",
            "autostart off",
            "notify ZENT Share File|Will not start!",
            "autostart on",
            "notify ZENT Share File|Failed to switch: failed to open registry key Run: denied",
        }));
    // The failed switch to on leaves the mark off, matching startsAtLogin.
    EXPECT_EQ(tray.CheckedOnce("Start at Boot", false), false);
}

TEST_F(RunSystrayTest, TheQrCodeItemShowsTheCurrentUrl) {
    Start();
    recorder.Locked([&] { return recorder.url = "http://10.0.0.2:8080"; });
    tray.Click("Show QR Code");
    for (int i = 0; i < 500 && tray.Shown().empty(); ++i) std::this_thread::sleep_for(10ms);
    auto shown = tray.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "ZENT Share File");
    EXPECT_EQ(shown[0].caption, "http://10.0.0.2:8080");
    // Same size as a fresh encoding of the URL, so the symbol was made from the current URL, not
    // the start one.
    EXPECT_EQ(shown[0].size, qr::Encode("http://10.0.0.2:8080")->size);
}

TEST_F(RunSystrayTest, ClicksWhileBusyAreDroppedAndFailuresNotified) {
    std::promise<void> release;
    // Replaces the default gate so the install blocks until release is set.
    recorder.installGate = release.get_future().share();
    Start();
    tray.Click("Install Menu");
    // Seeing "install" means the loop is blocked inside the install call.
    ASSERT_EQ(recorder.WaitEvents(1), std::vector<std::string>{"install"});
    // The loop is inside the install: these clicks have no receiver.
    EXPECT_FALSE(tray.ClickOnce("Copy Server Link"));
    // Dropped like the copy click, so QuitCalls stays 0 below.
    EXPECT_FALSE(tray.ClickOnce("Quit"));
    release.set_value();
    // Click retries until the loop is back in Wait after the failed install.
    tray.Click("Open Web File Manager");
    EXPECT_EQ(recorder.WaitEvents(3),
              (std::vector<std::string>{
                  "install",
                  "notify ZENT Share File|Failed to install menu: failed to create registry key "
                  "X: denied",
                  "browser http://192.168.1.5:8080",
              }));
    EXPECT_EQ(tray.QuitCalls(), 0);
}

// Started before the network was up, the menu's first line follows the
// address once there is one.
TEST_F(RunSystrayTest, TheFirstLineFollowsTheAddress) {
    recorder.url = "http://localhost:8080";
    actions = recorder.Actions();
    // Checks the URL every 5ms so the retitle shows within the polling window.
    actions.urlCheckEvery = 5ms;
    runner = std::thread([this] { RunSystray(tray, actions); });
    tray.WaitReady();
    EXPECT_EQ(tray.Entries().front().title, "ZENT Share (http://localhost:8080)");
    recorder.Locked([&] { return recorder.url = "http://10.77.0.5:8080"; });
    std::string title;
    // Polls up to about 5s for the first line to follow the changed URL.
    for (int i = 0; i < 500 && title != "ZENT Share (http://10.77.0.5:8080)"; ++i) {
        std::this_thread::sleep_for(10ms);
        title = tray.Entries().front().title;
    }
    EXPECT_EQ(title, "ZENT Share (http://10.77.0.5:8080)");
}

TEST_F(RunSystrayTest, QuitEndsRunSystray) {
    Start();
    tray.Click("Quit");
    runner.join();
    EXPECT_EQ(tray.QuitCalls(), 1);
}

TEST(ClickChannel, DropsWithoutReceiverAndWakesOnClose) {
    ClickChannel channel;
    // No thread is in Wait yet, so the item is dropped.
    EXPECT_FALSE(channel.Offer(3));
    // Starts at 0 so the later nullopt is a real change.
    std::optional<ItemId> got = 0;
    std::thread receiver([&] { got = channel.Wait(); });
    // Retries until the receiver thread has reached Wait; the loop ends as soon as an Offer
    // succeeds.
    for (int i = 0; i < 500 && !channel.Offer(4); ++i) std::this_thread::sleep_for(10ms);
    receiver.join();
    EXPECT_EQ(got, 4);
    std::thread closed([&] { got = channel.Wait(); });
    // Close wakes the waiting thread with no item.
    channel.Close();
    closed.join();
    EXPECT_EQ(got, std::nullopt);
    // After Close every Offer is refused.
    EXPECT_FALSE(channel.Offer(5));
}

TEST(ClipboardCommand, DoublesEverySingleQuote) {
    // The URL is wrapped in single quotes as the -Value argument.
    EXPECT_EQ(clipboardCommand("http://h:8080/"), "Set-Clipboard -Value 'http://h:8080/'");
    // Only the plain single quote is doubled in the expected output; "$(x)" and the three-byte
    // sequence stay as written inside the quotes.
    EXPECT_EQ(clipboardCommand("it's \xE2\x80\x99$(x)"),
              "Set-Clipboard -Value 'it''s \xE2\x80\x99\xE2\x80\x99$(x)'");
}

TEST(DefaultIcon, SixPngImagesOfTheSizesInOrder) {
    auto ico = defaultIcon();
    // A 6-byte header plus six 16-byte directory entries, 102 bytes in all.
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    // ICO fields are little-endian: u16(4) reads bytes 4 and 5 as low then high.
    auto u16 = [&](std::size_t at) { return ico[at] | (ico[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) |
               (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    // Header: reserved 0, type 1 (icon), then the image count, which must be 6.
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1);
    ASSERT_EQ(u16(4), 6);
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        // Entry i begins at 6 + 16*i; for example, i = 2 begins at byte 38.
        std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        // A width or height byte of 0 stands for 256, since one byte cannot hold 256.
        EXPECT_EQ(ico[entry] == 0 ? 256 : ico[entry], sizes[i]);
        EXPECT_EQ(ico[entry + 1] == 0 ? 256 : ico[entry + 1], sizes[i]);
        EXPECT_EQ(u16(entry + 4), 1);   // planes
        EXPECT_EQ(u16(entry + 6), 32);  // bits per pixel
        // Bytes 8 to 11 hold the image's length and bytes 12 to 15 its offset in the file.
        std::uint32_t size = u32(entry + 8), offset = u32(entry + 12);
        // Each image has to lie inside the file before its bytes are read below.
        ASSERT_LE(offset + size, ico.size());
        // Every image is stored as PNG, so its data starts with the PNG signature.
        const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(std::begin(png), std::end(png), ico.begin() + offset));
        // IHDR: width, height, bit depth 8, colour type 6 (RGBA, the form
        // icon readers expect; the picture itself is opaque).
        auto be32 = [&](std::size_t at) {
            // PNG fields are big-endian; IHDR's width starts 16 bytes in, after the 8-byte
            // signature, the 4-byte chunk length and the 4-byte chunk type.
            return (ico[at] << 24) | (ico[at + 1] << 16) | (ico[at + 2] << 8) | ico[at + 3];
        };
        EXPECT_EQ(be32(offset + 16), sizes[i]);
        EXPECT_EQ(be32(offset + 20), sizes[i]);
        EXPECT_EQ(ico[offset + 24], 8);
        EXPECT_EQ(ico[offset + 25], 6);
    }
}

}  // namespace
}  // namespace systray
