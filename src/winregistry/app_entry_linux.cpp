// The application entry on Linux: a desktop entry and the icon in the
// current user's data folder, under the same names as the package's, which
// they override.

#include <string>

#include "winregistry/app_entry.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {

// The Exec line comes from DesktopExecArg, which quotes a path holding a space; the icon is given
// by theme name, so it resolves to the PNG sizes written beside the entry.
std::string DesktopEntry(std::string_view exePath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZENT Share File\n"
           "GenericName=File Sharing\n"
           "Comment=Share files and folders with the phones and computers of your network\n"
           "Exec=" +
           DesktopExecArg(exePath) +
           "\n"
           "Icon=zent-share\n"
           "Terminal=false\n"
           "Categories=Network;FileTransfer;\n"
           "StartupNotify=false\n";
}

// Paths are relative to the data folder: the desktop entry first, then one PNG per icon image
// filed by its width, e.g. a 48-pixel image goes to icons/hicolor/48x48/apps/zent-share.png.
std::vector<ActionFile> AppEntryFiles(std::string_view exePath) {
    std::vector<ActionFile> files;
    files.push_back({"applications/zent-share.desktop", DesktopEntry(exePath), false});
    for (const IcoImage& image : IcoImages(ProgramIcon())) {
        const std::string size = std::to_string(image.width);
        files.push_back({"icons/hicolor/" + size + "x" + size + "/apps/zent-share.png",
                         std::string(image.png.begin(), image.png.end()), false});
    }
    return files;
}

// Linux has no process identifier to set.
void AdoptAppUserModelID() {}

base::Status InstallAppEntry(std::string_view exePath) {
    return InstallFiles(DataHome(), AppEntryFiles(exePath), "application entry");
}

// Removal uses only the file names, so the executable path does not matter here.
void RemoveAppEntry() { RemoveFiles(DataHome(), AppEntryFiles("")); }

// The files are checked against the contents built for this executable, so an entry for another
// path or a changed icon reads as not installed.
bool IsAppEntryInstalled(std::string_view exePath) {
    return AreFilesInstalled(DataHome(), AppEntryFiles(exePath));
}

}  // namespace winregistry
