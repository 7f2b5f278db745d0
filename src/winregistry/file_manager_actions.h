#pragma once

// The context menu on Linux desktops: file-manager actions of the current
// user that run the executable with --share or --unshare and the selected
// path. Written below a data folder (normally $XDG_DATA_HOME, else
// ~/.local/share) so tests can point them at a temporary folder:
//   nautilus/scripts/ZENT Share File/{Share,Unshare} File or Folder  (scripts)
//   kio/servicemenus/zent-share.desktop   (Dolphin, "ZENT Share File" submenu)
//   nemo/actions/zent-share-{share,unshare}.nemo_action   (a selected item)
//   nemo/actions/zent-share-{share,unshare}-folder.nemo_action   (a folder's background)

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace winregistry {

struct ActionFile {
    std::filesystem::path relativePath;  // below the data folder
    std::string content;
    bool executable = true;
};

// The files, first the one whose presence means "installed".
std::vector<ActionFile> FileManagerActionFiles(std::string_view exePath);

// Writes every file (executable, as file managers require); fails with
// "failed to create file-manager action <path>: <cause>" at the first error.
base::Status InstallFileManagerActions(const std::filesystem::path& dataHome,
                                       std::string_view exePath);
// Removes the files and the scripts folder when it is left empty.
void UninstallFileManagerActions(const std::filesystem::path& dataHome);
bool AreFileManagerActionsInstalled(const std::filesystem::path& dataHome);

// The files of a set, written, removed, or checked to be there with the
// content given. InstallFiles fails with "failed to create <what> <path>:
// <cause>" at the first error.
base::Status InstallFiles(const std::filesystem::path& dataHome,
                          const std::vector<ActionFile>& files, std::string_view what);
void RemoveFiles(const std::filesystem::path& dataHome, const std::vector<ActionFile>& files);
bool AreFilesInstalled(const std::filesystem::path& dataHome, const std::vector<ActionFile>& files);

// The desktop entry that starts the executable.
std::string DesktopEntry(std::string_view exePath);

// The application entry (app_entry.h): a desktop entry that starts the
// executable, and the program's icon in each of its sizes in the icon theme.
std::vector<ActionFile> AppEntryFiles(std::string_view exePath);

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path DataHome();

// `arg` as one argument of a desktop-entry Exec line, escaped for the
// key-file value as well.
std::string DesktopExecArg(std::string_view arg);
// `arg` as one POSIX shell word.
std::string ShellQuote(std::string_view arg);

}  // namespace winregistry
