// The tray facility on Linux: a StatusNotifierItem through
// libayatana-appindicator3, with its GTK menu. The library is loaded at run
// time, so the program also starts where it is missing; without it, without
// a display or without a tray host, Run prints one line and serves on, as
// with no-tray. GTK runs on the thread that called Run; calls from other
// threads are handed to it through g_idle_add.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/appdata.h"
#include "base/gio_linux.h"
#include "systray/tray.h"
#include "winregistry/app_entry.h"

namespace systray {
namespace {

// The few C entry points used besides GIO's, declared here so no development
// headers are needed; the types are opaque pointers and plain integers.
using GtkWidget = void;
using base::gio::gboolean;
using GSourceFunc = gboolean (*)(void*);
using GCallback = void (*)();

// Function pointers bound by name from the loaded library, one field per C symbol, with gio
// pointing at the separately loaded GIO table; a single static instance is filled by loadGtk and
// shared by every caller.
struct Gtk {
    gboolean (*gtk_init_check)(int*, char***);
    void (*gtk_main)();
    void (*gtk_main_quit)();
    GtkWidget* (*gtk_menu_new)();
    GtkWidget* (*gtk_menu_item_new_with_label)(const char*);
    GtkWidget* (*gtk_separator_menu_item_new)();
    void (*gtk_menu_shell_append)(void*, GtkWidget*);
    void (*gtk_widget_show)(GtkWidget*);
    void (*gtk_widget_set_sensitive)(GtkWidget*, gboolean);
    void (*gtk_widget_set_tooltip_text)(GtkWidget*, const char*);
    void (*gtk_menu_item_set_label)(GtkWidget*, const char*);
    unsigned long (*g_signal_connect_data)(void*, const char*, GCallback, void*, void*, int);
    unsigned (*g_idle_add)(GSourceFunc, void*);
    const base::gio::Functions* gio;
    void* (*app_indicator_new)(const char*, const char*, int);
    void (*app_indicator_set_status)(void*, int);
    void (*app_indicator_set_menu)(void*, GtkWidget*);
    void (*app_indicator_set_icon_theme_path)(void*, const char*);
    void (*app_indicator_set_icon_full)(void*, const char*, const char*);
    void (*app_indicator_set_title)(void*, const char*);
    GtkWidget* (*gtk_check_menu_item_new_with_label)(const char*);
    void (*gtk_check_menu_item_set_active)(GtkWidget*, gboolean);
    GtkWidget* (*gtk_window_new)(int);
    void (*gtk_window_set_title)(GtkWidget*, const char*);
    void (*gtk_window_set_resizable)(GtkWidget*, gboolean);
    void (*gtk_window_present)(GtkWidget*);
    void (*gtk_container_add)(GtkWidget*, GtkWidget*);
    void (*gtk_container_set_border_width)(GtkWidget*, unsigned);
    GtkWidget* (*gtk_box_new)(int, int);
    GtkWidget* (*gtk_label_new)(const char*);
    void (*gtk_label_set_selectable)(GtkWidget*, gboolean);
    GtkWidget* (*gtk_image_new_from_pixbuf)(void*);
    void (*gtk_widget_show_all)(GtkWidget*);
    void (*gtk_widget_destroy)(GtkWidget*);
    void* (*gdk_pixbuf_new_from_data)(const unsigned char*, int, gboolean, int, int, int, int,
                                      void (*)(unsigned char*, void*), void*);
};

// Values of the library's enumerations, passed as plain ints because no headers supply the enum
// types.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;
constexpr int kWindowToplevel = 0;
constexpr int kOrientationVertical = 1;
constexpr int kColorspaceRgb = 0;
// Used both as the PNG file's stem in iconFolder and as the icon name handed to the indicator, so
// the host finds the file by theme path plus name; the two uses must stay equal.
constexpr const char* kIconName = "zent-share-file";

using base::gio::Bind;

// Loads the library and its GTK and GLib dependencies; nullptr when absent.
const Gtk* loadGtk() {
    // Every symbol, GTK's and GLib's included, is looked up through this handle, which also
    // reaches the libraries it pulled in; the handle is never closed, so the bound pointers stay
    // valid for the process.
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    // Static, so repeated calls (TrayUnavailableReason, then Run) rebind the same fields and hand
    // out the same address.
    static Gtk g;
    g.gio = base::gio::Load();
    // The && chain stops at the first missing symbol or absent GIO table, and any such failure
    // makes the whole load report absence.
    bool ok =
        Bind(lib, "gtk_init_check", g.gtk_init_check) && Bind(lib, "gtk_main", g.gtk_main) &&
        Bind(lib, "gtk_main_quit", g.gtk_main_quit) && Bind(lib, "gtk_menu_new", g.gtk_menu_new) &&
        Bind(lib, "gtk_menu_item_new_with_label", g.gtk_menu_item_new_with_label) &&
        Bind(lib, "gtk_separator_menu_item_new", g.gtk_separator_menu_item_new) &&
        Bind(lib, "gtk_menu_shell_append", g.gtk_menu_shell_append) &&
        Bind(lib, "gtk_widget_show", g.gtk_widget_show) &&
        Bind(lib, "gtk_widget_set_sensitive", g.gtk_widget_set_sensitive) &&
        Bind(lib, "gtk_widget_set_tooltip_text", g.gtk_widget_set_tooltip_text) &&
        Bind(lib, "gtk_menu_item_set_label", g.gtk_menu_item_set_label) &&
        Bind(lib, "g_signal_connect_data", g.g_signal_connect_data) &&
        Bind(lib, "g_idle_add", g.g_idle_add) && g.gio != nullptr &&
        Bind(lib, "app_indicator_new", g.app_indicator_new) &&
        Bind(lib, "app_indicator_set_status", g.app_indicator_set_status) &&
        Bind(lib, "app_indicator_set_menu", g.app_indicator_set_menu) &&
        Bind(lib, "app_indicator_set_icon_theme_path", g.app_indicator_set_icon_theme_path) &&
        Bind(lib, "app_indicator_set_icon_full", g.app_indicator_set_icon_full) &&
        Bind(lib, "app_indicator_set_title", g.app_indicator_set_title) &&
        Bind(lib, "gtk_check_menu_item_new_with_label", g.gtk_check_menu_item_new_with_label) &&
        Bind(lib, "gtk_check_menu_item_set_active", g.gtk_check_menu_item_set_active) &&
        Bind(lib, "gtk_window_new", g.gtk_window_new) &&
        Bind(lib, "gtk_window_set_title", g.gtk_window_set_title) &&
        Bind(lib, "gtk_window_set_resizable", g.gtk_window_set_resizable) &&
        Bind(lib, "gtk_window_present", g.gtk_window_present) &&
        Bind(lib, "gtk_container_add", g.gtk_container_add) &&
        Bind(lib, "gtk_container_set_border_width", g.gtk_container_set_border_width) &&
        Bind(lib, "gtk_box_new", g.gtk_box_new) && Bind(lib, "gtk_label_new", g.gtk_label_new) &&
        Bind(lib, "gtk_label_set_selectable", g.gtk_label_set_selectable) &&
        Bind(lib, "gtk_image_new_from_pixbuf", g.gtk_image_new_from_pixbuf) &&
        Bind(lib, "gtk_widget_show_all", g.gtk_widget_show_all) &&
        Bind(lib, "gtk_widget_destroy", g.gtk_widget_destroy) &&
        Bind(lib, "gdk_pixbuf_new_from_data", g.gdk_pixbuf_new_from_data);
    return ok ? &g : nullptr;
}

// True when a StatusNotifierItem host (the watcher) is on the session bus.
// The shared session connection is kept for the life of the process: dropping
// its last reference closes it, and the indicator asks for the same shared
// connection right after; a request that meets it while it closes fails, and
// the indicator then never shows.
bool hasTrayHost(const base::gio::Functions& g) {
    // No bus means no host can be asked, which reads as no tray.
    void* bus = base::gio::Bus(g, base::gio::kBusSession);
    if (bus == nullptr) return false;
    // Asks the bus daemon whether anyone owns the watcher's name, waiting at most 2000 ms; a call
    // that fails or times out leaves `owned` at 0, so it counts as no host.
    void* reply = base::gio::Call(g, bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner",
                                  g.g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), 2000);
    gboolean owned = 0;
    if (reply != nullptr) {
        g.g_variant_get(reply, "(b)", &owned);
        g.g_variant_unref(reply);
    }
    return owned != 0;
}

// Never returns: the calling thread sleeps for good while the rest of the process goes on, so
// onReady and onExit are never called and Clicks() is never closed.
[[noreturn]] void serveWithoutTray(const char* reason) {
    std::printf("No system tray (%s): serving without a tray icon\n", reason);
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// The PNG image of the ICO file whose width is closest to `size`.
std::span<const std::uint8_t> pngFromIco(std::span<const std::uint8_t> ico, int size) {
    // Stays empty when the ICO has no images, and SetIcon then does nothing; the start distance
    // exceeds any real width difference.
    std::span<const std::uint8_t> best;
    int bestDistance = 1 << 20;
    for (const winregistry::IcoImage& image : winregistry::IcoImages(ico)) {
        // Strict < keeps the first of equally close images: for size 40 with 32 and 48 listed in
        // that order, both are 8 away and 32 wins; for 64 an exact 64 image gives distance 0.
        if (std::abs(image.width - size) < bestDistance) {
            bestDistance = std::abs(image.width - size);
            best = image.png;
        }
    }
    return best;
}

// The icon goes to a file of a fixed name in the user's cache, where the
// tray host reads it (the protocol passes icons by name or path).
std::filesystem::path iconFolder() {
    return std::filesystem::path(base::appdata::XdgDir("XDG_CACHE_HOME", ".cache")) / "zent-share";
}

class AppIndicatorTray;
// The GTK signal handlers are static and get only the item id as data, so they reach the tray
// through this pointer, set while Run is active and cleared at its end.
std::atomic<AppIndicatorTray*> activeTray{nullptr};

class AppIndicatorTray : public TrayFacility {
 public:
    void Run(std::function<void()> onReady, std::function<void()> onExit) override {
        // Besides checking, this loads and initialises GTK on this thread; on any failure the call
        // never comes back.
        if (std::string reason = TrayUnavailableReason(); !reason.empty()) {
            serveWithoutTray(reason.c_str());
        }
        // Cannot be null here: the check above has just loaded the same static table.
        gtk_ = loadGtk();

        // Published before any item exists, so the first activate signal already finds the tray.
        activeTray.store(this);
        menu_ = gtk_->gtk_menu_new();
        indicator_ = gtk_->app_indicator_new("zent-share-file", "network-server",
                                             kCategoryApplicationStatus);
        gtk_->app_indicator_set_menu(indicator_, menu_);
        gtk_->app_indicator_set_status(indicator_, kStatusActive);
        // Set only once menu_ and indicator_ exist; post drops every task offered before this
        // point, so items added before Run never appear even though their ids were taken.
        started_.store(true);
        // A Quit that came before the loop only set the flag; this posts it now, so the loop ends
        // right after it starts.
        if (quitRequested_.load()) post([this] { gtk_->gtk_main_quit(); });

        // onReady runs on its own thread while this one runs the loop; its tray calls reach GTK
        // through post.
        std::thread ready(std::move(onReady));
        gtk_->gtk_main();
        // Waits, after the loop has ended, for onReady to return; only then is the indicator
        // hidden and released, onExit called, Clicks() closed and activeTray cleared, in that
        // order.
        ready.join();
        gtk_->app_indicator_set_status(indicator_, kStatusPassive);
        gtk_->gio->g_object_unref(indicator_);
        onExit();
        Clicks().Close();
        activeTray.store(nullptr);
    }

    // The file is written on the caller's thread and overwritten on each call; failures to create
    // the folder or write the file are not reported.
    void SetIcon(std::span<const std::uint8_t> ico) override {
        auto png = pngFromIco(ico, 64);
        if (png.empty()) return;
        std::filesystem::path folder = iconFolder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::filesystem::path file = folder / (std::string(kIconName) + ".png");
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
        // The folder is captured as an owned string because the task runs later on the GTK thread.
        post([this, folder = folder.string()] {
            gtk_->app_indicator_set_icon_theme_path(indicator_, folder.c_str());
            gtk_->app_indicator_set_icon_full(indicator_, kIconName, "ZENT Share File");
        });
    }

    void SetTooltip(std::string_view text) override {
        // The text becomes the indicator's title, which is what this facility offers as a tooltip.
        post([this, text = std::string(text)] {
            gtk_->app_indicator_set_title(indicator_, text.c_str());
        });
    }

    ItemId AddItem(std::string_view title, std::string_view tooltip) override {
        // The id comes from the atomic counter at once, so the caller has it before the widget
        // exists; the id itself travels as the signal's user data through intptr_t.
        ItemId id = nextId_++;
        post([this, id, title = std::string(title), tooltip = std::string(tooltip)] {
            GtkWidget* item = gtk_->gtk_menu_item_new_with_label(title.c_str());
            gtk_->gtk_widget_set_tooltip_text(item, tooltip.c_str());
            gtk_->g_signal_connect_data(item, "activate", reinterpret_cast<GCallback>(&activated),
                                        reinterpret_cast<void*>(static_cast<std::intptr_t>(id)),
                                        nullptr, 0);
            append(id, item);
        });
        return id;
    }

    ItemId AddCheckItem(std::string_view title, std::string_view tooltip, bool checked) override {
        ItemId id = nextId_++;
        post([this, id, checked, title = std::string(title), tooltip = std::string(tooltip)] {
            GtkWidget* item = gtk_->gtk_check_menu_item_new_with_label(title.c_str());
            gtk_->gtk_widget_set_tooltip_text(item, tooltip.c_str());
            // The mark is recorded before it is set, and setActive keeps that first set from being
            // taken as a click.
            checks_[id] = checked;
            setActive(item, checked);
            gtk_->g_signal_connect_data(item, "activate", reinterpret_cast<GCallback>(&activated),
                                        reinterpret_cast<void*>(static_cast<std::intptr_t>(id)),
                                        nullptr, 0);
            append(id, item);
        });
        return id;
    }

    void SetItemChecked(ItemId item, bool checked) override {
        // Idle tasks run in order, so the AddCheckItem task for this id has already appended the
        // widget by the time this one runs.
        post([this, item, checked] {
            checks_[item] = checked;
            if (GtkWidget* w = widget(item)) setActive(w, checked);
        });
    }

    void ShowCode(std::string_view title, const qr::Symbol& code,
                  std::string_view caption) override {
        // The symbol is captured by copy, so the caller's object need not outlive the task.
        post([this, code, title = std::string(title), caption = std::string(caption)] {
            // Destroying the previous window fires its destroy signal, which clears codeWindow_
            // before the new window is stored.
            if (codeWindow_ != nullptr) gtk_->gtk_widget_destroy(codeWindow_);
            // The modules as RGB pixels, 6 to a module, with the quiet zone.
            constexpr int kModule = 6;
            // Four quiet modules on each side: a size-21 code gives (21 + 8) * 6 = 174 pixels a
            // side and 174 * 174 * 3 = 90828 bytes, all white to start.
            const int side = (code.size + 8) * kModule;
            auto* pixels =
                new std::vector<unsigned char>(static_cast<std::size_t>(side) * side * 3, 255);
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // For x = 24, x / 6 - 4 = 0 is the first code module; quiet-zone pixels give a
                    // negative or too-large module and stay white.
                    int mx = x / kModule - 4, my = y / kModule - 4;
                    if (mx >= 0 && my >= 0 && mx < code.size && my < code.size &&
                        code.Dark(mx, my)) {
                        std::size_t at = (static_cast<std::size_t>(y) * side + x) * 3;
                        (*pixels)[at] = (*pixels)[at + 1] = (*pixels)[at + 2] = 0;
                    }
                }
            }
            // The pixbuf uses the bytes in place, RGB without alpha at 8 bits per sample with side
            // * 3 bytes a row, and frees the vector through the destroy callback when its last
            // reference goes.
            void* pixbuf = gtk_->gdk_pixbuf_new_from_data(
                pixels->data(), kColorspaceRgb, 0, 8, side, side, side * 3,
                [](unsigned char*, void* data) {
                    delete static_cast<std::vector<unsigned char>*>(data);
                },
                pixels);
            GtkWidget* window = gtk_->gtk_window_new(kWindowToplevel);
            gtk_->gtk_window_set_title(window, title.c_str());
            gtk_->gtk_window_set_resizable(window, 0);
            gtk_->gtk_container_set_border_width(window, 12);
            GtkWidget* box = gtk_->gtk_box_new(kOrientationVertical, 8);
            GtkWidget* image = gtk_->gtk_image_new_from_pixbuf(pixbuf);
            // The image widget holds its own reference, so dropping this one leaves the pixels
            // alive for as long as the window shows them.
            gtk_->gio->g_object_unref(pixbuf);
            GtkWidget* label = gtk_->gtk_label_new(caption.c_str());
            gtk_->gtk_label_set_selectable(label, 1);  // the link can be copied
            gtk_->gtk_container_add(box, image);
            gtk_->gtk_container_add(box, label);
            gtk_->gtk_container_add(window, box);
            // Clears codeWindow_ when the window goes away by any means, so a later ShowCode does
            // not destroy a widget that is already gone.
            gtk_->g_signal_connect_data(window, "destroy",
                                        reinterpret_cast<GCallback>(&codeWindowGone), nullptr,
                                        nullptr, 0);
            gtk_->gtk_widget_show_all(window);
            gtk_->gtk_window_present(window);
            codeWindow_ = window;
        });
    }

    void DisableItem(ItemId item) override {
        post([this, item] {
            if (GtkWidget* w = widget(item)) gtk_->gtk_widget_set_sensitive(w, 0);
        });
    }

    void SetItemTitle(ItemId item, std::string_view title) override {
        post([this, item, title = std::string(title)] {
            if (GtkWidget* w = widget(item)) gtk_->gtk_menu_item_set_label(w, title.c_str());
        });
    }

    // A separator takes an id too, so it has a slot in widgets_ like the items; the id is never
    // returned.
    void AddSeparator() override {
        ItemId id = nextId_++;
        post([this, id] { append(id, gtk_->gtk_separator_menu_item_new()); });
    }

    void Quit() override {
        // The exchange makes only the first call count; before Run has started, only the flag is
        // recorded and Run posts the quit itself.
        if (quitRequested_.exchange(true) || !started_.load()) return;
        post([this] { gtk_->gtk_main_quit(); });
    }

 private:
    // Runs `task` on the GTK thread. Idle callbacks of one priority run in
    // the order they were added, so the menu keeps its order.
    void post(std::function<void()> task) {
        if (!started_.load()) return;
        // The copy lives on the heap and is owned by the idle callback, which deletes it after one
        // run; returning 0 removes the idle source, so each task runs exactly once.
        auto* heap = new std::function<void()>(std::move(task));
        gtk_->g_idle_add(
            [](void* data) -> gboolean {
                auto* fn = static_cast<std::function<void()>*>(data);
                (*fn)();
                delete fn;
                return 0;
            },
            heap);
    }

    void append(ItemId id, GtkWidget* item) {
        // widgets_ is indexed by id and grows with null slots: appending id 5 to a size-3 vector
        // makes it size 6, with slots 3 and 4 null until their own tasks run.
        if (widgets_.size() <= static_cast<std::size_t>(id)) widgets_.resize(id + 1, nullptr);
        widgets_[id] = item;
        gtk_->gtk_menu_shell_append(menu_, item);
        gtk_->gtk_widget_show(item);
    }

    GtkWidget* widget(ItemId id) {
        // Unknown ids, and negative ones that turn huge when cast to size_t, give nullptr, so the
        // callers skip them.
        return static_cast<std::size_t>(id) < widgets_.size() ? widgets_[id] : nullptr;
    }

    // Sets a check item's mark without taking it for a click (GTK
    // activates the item when its mark changes).
    void setActive(GtkWidget* item, bool checked) {
        quiet_ = true;
        gtk_->gtk_check_menu_item_set_active(item, checked ? 1 : 0);
        quiet_ = false;
    }

    static void activated(void* item, void* data) {
        // A tray already cleared at the end of Run, or a mark being set by the program, is not a
        // click.
        AppIndicatorTray* tray = activeTray.load();
        if (tray == nullptr || tray->quiet_) return;
        auto id = static_cast<ItemId>(reinterpret_cast<std::intptr_t>(data));
        // GTK has flipped a check item's mark: it shows the program's
        // state until the program sets another.
        if (auto check = tray->checks_.find(id); check != tray->checks_.end()) {
            // The user's click on an unchecked item flips it to checked; this puts it back to
            // unchecked without a signal, and the program decides through SetItemChecked.
            tray->setActive(static_cast<GtkWidget*>(item), check->second);
        }
        (void)tray->Clicks().Offer(id);
    }

    static void codeWindowGone(void* window, void* /*data*/) {
        AppIndicatorTray* tray = activeTray.load();
        // The comparison leaves a newer window's pointer alone when an older window is destroyed.
        if (tray != nullptr && tray->codeWindow_ == window) tray->codeWindow_ = nullptr;
    }

    const Gtk* gtk_ = nullptr;
    void* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::vector<GtkWidget*> widgets_;  // GTK thread only
    std::map<ItemId, bool> checks_;    // the marks of check items; GTK thread only
    bool quiet_ = false;               // GTK thread only
    GtkWidget* codeWindow_ = nullptr;  // GTK thread only
    // Atomic because AddItem, AddCheckItem and AddSeparator may be called from any thread, while
    // the fields above are touched only by GTK tasks.
    std::atomic<ItemId> nextId_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> quitRequested_{false};
};

}  // namespace

// Nothing is loaded here; the library is first touched when Run checks availability.
std::unique_ptr<TrayFacility> NewSystemTray() { return std::make_unique<AppIndicatorTray>(); }

std::string TrayUnavailableReason() {
    const Gtk* gtk = loadGtk();
    if (gtk == nullptr) return "libayatana-appindicator3 is not installed";
    // Initialises GTK on the calling thread as a side effect, which is why Run calls this on the
    // thread that then runs gtk_main.
    if (!gtk->gtk_init_check(nullptr, nullptr)) return "no display";
    if (!hasTrayHost(*gtk->gio)) return "no StatusNotifierItem host";
    // Empty only when the library loaded, a display opened and a host owns the watcher name,
    // checked in that order.
    return "";
}

}  // namespace systray
