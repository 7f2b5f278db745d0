/*
 * Builds the Linux menu files as text for one executable path: two Nautilus shell scripts, a
 * Dolphin service menu and four Nemo actions, each with a path relative to a data folder.
 * FileManagerActionFiles gives that list, and InstallFiles, RemoveFiles and AreFilesInstalled
 * write, delete or compare it below the folder. ShellQuote and DesktopExecArg escape the
 * executable path for the scripts and the Exec lines. Uninstall and the installed check build the
 * list with an empty path, because they only need the relative paths.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptsFolder = "nautilus/scripts/ZENT Share File";

// For the path /opt/z s/zent the script sets exe='/opt/z s/zent', falls back to the current folder
// when no names are passed, prefixes relative names with $PWD and starts one run per item in the
// background with &.
std::string nautilusScript(std::string_view exePath, std::string_view option) {
    // Nautilus passes the selected names relative to the shown folder, and
    // none when the script runs on the folder's background.
    return "#!/bin/sh\n"
           "exe=" +
           ShellQuote(exePath) +
           "\n"
           "[ \"$#\" -gt 0 ] || set -- \"$PWD\"\n"
           "for item in \"$@\"; do\n"
           "    case $item in /*) ;; *) item=$PWD/$item ;; esac\n"
           "    \"$exe\" " +
           std::string(option) +
           " \"$item\" &\n"
           "done\n";
}

// On a selected item Nemo puts its path in place of %F; on a folder's
// background (Selection=None) it puts the folder's path in place of %P.
enum class NemoTarget { kSelection, kBackground };

std::string nemoAction(std::string_view exePath, std::string_view name, std::string_view option,
                       NemoTarget target) {
    // A background action passes %P and sets Selection=None; a selection action passes %F and sets
    // Selection=s.
    bool background = target == NemoTarget::kBackground;
    return "[Nemo Action]\n"
           "Name=ZENT Share File: " +
           std::string(name) +
           "\n"
           "Exec=" +
           DesktopExecArg(exePath) + " " + std::string(option) + (background ? " %P" : " %F") +
           "\n"
           "Selection=" +
           (background ? "None" : "s") +
           "\n"
           "Extensions=any;\n";
}

}  // namespace

// A single quote ends the quoted word, adds an escaped quote and opens a new one: it's becomes
// 'it'\''s'.
std::string ShellQuote(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// a\b is written as "a\\\\b": the key-file reader halves that to a\\b, and the Exec quoting then
// gives a\b; a dollar sign is written as \\$ and comes out as $.
std::string DesktopExecArg(std::string_view arg) {
    // Inside double quotes the Exec rules escape ", `, $ and \ with a
    // backslash; the key-file reader then needs each backslash doubled, and
    // a literal percent sign is written twice.
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                out += "\\\\";
                out += c;
                break;
            case '\\':
                out += "\\\\\\\\";
                break;
            case '%':
                out += "%%";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// The Nautilus share script comes first because AreFileManagerActionsInstalled takes the list's
// first file as the marker.
std::vector<ActionFile> FileManagerActionFiles(std::string_view exePath) {
    std::vector<ActionFile> files;
    fs::path scripts(kScriptsFolder);
    files.push_back({scripts / "Share File or Folder", nautilusScript(exePath, "--share")});
    files.push_back({scripts / "Unshare File or Folder", nautilusScript(exePath, "--unshare")});
    // Dolphin offers service menus on a folder's background too, for the
    // folder shown (its type inode/directory is within all/all), with the
    // folder's path in place of %f.
    files.push_back({fs::path("kio/servicemenus/zent-share.desktop"),
                     "[Desktop Entry]\n"
                     "Type=Service\n"
                     "ServiceTypes=KonqPopupMenu/Plugin\n"
                     "MimeType=all/all;\n"
                     "Actions=zentShare;zentUnshare;\n"
                     "X-KDE-Submenu=ZENT Share File\n"
                     "\n"
                     "[Desktop Action zentShare]\n"
                     "Name=Share File / Folder\n"
                     "Exec=" +
                         DesktopExecArg(exePath) +
                         " --share %f\n"
                         "\n"
                         "[Desktop Action zentUnshare]\n"
                         "Name=Unshare File / Folder\n"
                         "Exec=" +
                         DesktopExecArg(exePath) + " --unshare %f\n"});
    files.push_back(
        {fs::path("nemo/actions/zent-share-share.nemo_action"),
         nemoAction(exePath, "Share File / Folder", "--share", NemoTarget::kSelection)});
    files.push_back(
        {fs::path("nemo/actions/zent-share-unshare.nemo_action"),
         nemoAction(exePath, "Unshare File / Folder", "--unshare", NemoTarget::kSelection)});
    files.push_back({fs::path("nemo/actions/zent-share-share-folder.nemo_action"),
                     nemoAction(exePath, "Share This Folder", "--share", NemoTarget::kBackground)});
    files.push_back(
        {fs::path("nemo/actions/zent-share-unshare-folder.nemo_action"),
         nemoAction(exePath, "Unshare This Folder", "--unshare", NemoTarget::kBackground)});
    return files;
}

base::Status InstallFiles(const fs::path& dataHome, const std::vector<ActionFile>& files,
                          std::string_view what) {
    // For each file the parent folders are created, the content is written over any old file and
    // the permissions are set; the first failure returns with that file's full path in the
    // message.
    for (const ActionFile& file : files) {
        fs::path target = dataHome / file.relativePath;
        auto fail = [&](std::error_code ec) {
            return base::Fail("failed to create " + std::string(what) + " " + target.string(),
                              base::Error(ec.message(), ec));
        };
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(ec);
        {
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out << file.content;
            out.flush();
            // Flushing moves any write error into the stream state before the check; the stream
            // gives no error code, so io_error stands in for it.
            if (!out) return fail(std::make_error_code(std::errc::io_error));
        }
        // File managers run only executable scripts and service menus.
        const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
        const fs::perms runnable =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Executable files end up as rwxr-xr-x and the others as rw-r--r--.
        fs::permissions(target, file.executable ? readable | runnable : readable, ec);
        if (ec) return fail(ec);
    }
    return {};
}

void RemoveFiles(const fs::path& dataHome, const std::vector<ActionFile>& files) {
    std::error_code ec;
    // Errors are ignored, so files that are missing or cannot be removed do not stop the loop.
    for (const ActionFile& file : files) fs::remove(dataHome / file.relativePath, ec);
}

bool AreFilesInstalled(const fs::path& dataHome, const std::vector<ActionFile>& files) {
    for (const ActionFile& file : files) {
        std::ifstream in(dataHome / file.relativePath, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as empty and fails the is_open check; the byte-exact
        // comparison also rejects a file written for another executable path.
        if (!in.is_open() || content != file.content) return false;
    }
    return true;
}

base::Status InstallFileManagerActions(const fs::path& dataHome, std::string_view exePath) {
    return InstallFiles(dataHome, FileManagerActionFiles(exePath), "file-manager action");
}

void UninstallFileManagerActions(const fs::path& dataHome) {
    // The executable path does not matter here, since only the relative paths of the list are
    // used.
    RemoveFiles(dataHome, FileManagerActionFiles(""));
    std::error_code ec;
    // Removing a folder that still holds other scripts fails, and the error is ignored, so such a
    // folder stays.
    fs::remove(dataHome / fs::path(kScriptsFolder), ec);  // only when empty
}

bool AreFileManagerActionsInstalled(const fs::path& dataHome) {
    std::error_code ec;
    // Only the first file's presence is checked, not its content nor the other files.
    return fs::is_regular_file(dataHome / FileManagerActionFiles("").front().relativePath, ec);
}

}  // namespace winregistry
