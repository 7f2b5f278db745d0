// Uploads into a shared folder. Every file of the form is streamed into a
// temporary file beside its destination, and the temporaries are renamed over
// their destinations only once the whole body has been read and parsed: an
// upload that breaks off or is malformed changes nothing in the folder.

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "base/fs.h"
#include "http/multipart.h"
#include "server/server.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;

// A form may have at most this many parts: each costs work, so an endless
// stream of tiny parts must not keep a request busy.
constexpr std::size_t kMaxParts = 1000;
// Fields that are not files are read and dropped, but they still may not
// stream without end.
constexpr std::size_t kMaxFieldBytes = 10 << 20;
// One read of the body; the only buffer the upload holds.
constexpr std::size_t kReadBuffer = 256 << 10;

// The name a file is stored under: the last element of the name the client
// sent, with "/" and "\" both separating and a drive prefix dropped, whatever
// the platform. "" when that leaves no usable name ("", ".", "..", a root).
std::string uploadName(std::string_view sent) {
    std::string name = base::paths::Base(sent, base::paths::Flavor::kWindows);
    if (name == "." || name == ".." || name == "\\" || name == "/" ||
        name.find('\0') != std::string::npos) {
        return "";
    }
    return name;
}

// Whether an upload may take `dest`'s place: it is free, or an ordinary file
// that may be written. A folder, a read-only file, or anything that is not a
// plain file keeps its place.
bool replaceable(const stdfs::path& dest, stdfs::perms* oldPerms) {
    std::error_code ec;
    auto st = stdfs::status(dest, ec);
    if (st.type() == stdfs::file_type::not_found) return true;
    if (ec || st.type() != stdfs::file_type::regular) return false;
    constexpr auto kAnyWrite =
        stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write;
    if ((st.permissions() & kAnyWrite) == stdfs::perms::none) return false;
    // Opening for appending writes nothing but asks the system whether this
    // process may write the file (ownership, access lists, sharing locks).
    if (!std::ofstream(dest, std::ios::binary | std::ios::app)) return false;
    if (oldPerms) *oldPerms = st.permissions() & stdfs::perms::all;
    return true;
}

class UploadForm : public http::MultipartHandler {
 public:
    explicit UploadForm(std::string dir) : dir_(std::move(dir)) {}
    ~UploadForm() override { Discard(); }
    UploadForm(const UploadForm&) = delete;
    UploadForm& operator=(const UploadForm&) = delete;

    base::Status OnPartBegin(const http::PartInfo& part) override {
        kind_ = Kind::kIgnored;
        if (!part.hasFileName && part.contentType.empty()) {
            kind_ = Kind::kField;
            return {};
        }
        if (part.name != "files") return {};
        ++fileParts_;
        std::string name = uploadName(part.fileName);
        if (name.empty()) return {};
        stdfs::path dest =
            base::fs::ToPath(base::paths::Join(dir_, name, base::paths::NativeFlavor()));
        if (!replaceable(dest, nullptr)) return {};
        stdfs::path temp = tempPath();
        out_.open(temp, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!out_) {
            out_.clear();
            return {};
        }
        current_ = Pending{std::move(temp), std::move(dest)};
        kind_ = Kind::kFile;
        return {};
    }

    base::Status OnPartData(std::string_view data) override {
        if (kind_ == Kind::kField) {
            fieldBytes_ += data.size();
            if (fieldBytes_ > kMaxFieldBytes) return base::Fail("form fields too large");
        } else if (kind_ == Kind::kFile && out_) {
            out_.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        return {};
    }

    base::Status OnPartEnd() override {
        if (kind_ == Kind::kFile) {
            out_.close();
            // A file that could not be written whole is dropped, not counted.
            if (out_.fail()) {
                std::error_code ec;
                stdfs::remove(current_.temp, ec);
            } else {
                complete_.push_back(std::move(current_));
            }
            out_.clear();
            current_ = {};
        }
        kind_ = Kind::kIgnored;
        return {};
    }

    // How many parts of the field "files" the body held.
    std::size_t FileParts() const { return fileParts_; }

    // Moves every complete file into place, in body order; returns how many
    // arrived.
    int Commit() {
        int count = 0;
        for (auto& p : complete_) {
            std::error_code ec;
            stdfs::perms perms = stdfs::perms::none;
            bool existed = stdfs::exists(p.dest, ec);
            if (!replaceable(p.dest, &perms)) {
                stdfs::remove(p.temp, ec);
                continue;
            }
            // A replaced file keeps its permission bits; a new one has those
            // every new file gets here.
            if (existed) stdfs::permissions(p.temp, perms, ec);
            stdfs::rename(p.temp, p.dest, ec);
            if (ec) {
                stdfs::remove(p.temp, ec);
                continue;
            }
            ++count;
        }
        complete_.clear();
        return count;
    }

    // Removes every temporary file written so far.
    void Discard() {
        std::error_code ec;
        if (kind_ == Kind::kFile) {
            out_.close();
            stdfs::remove(current_.temp, ec);
            kind_ = Kind::kIgnored;
        }
        for (auto& p : complete_) stdfs::remove(p.temp, ec);
        complete_.clear();
    }

 private:
    enum class Kind { kIgnored, kField, kFile };
    struct Pending {
        stdfs::path temp;
        stdfs::path dest;
    };

    // A fresh name in the target folder; hidden on Linux, unguessable, and
    // never one an upload itself could ask for by chance.
    stdfs::path tempPath() {
        std::uniform_int_distribution<std::uint64_t> dist;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(dist(rng_)));
        return base::fs::ToPath(base::paths::Join(dir_, std::string(".upload-") + hex + ".tmp",
                                                  base::paths::NativeFlavor()));
    }

    std::string dir_;
    std::mt19937_64 rng_{std::random_device{}()};
    Kind kind_ = Kind::kIgnored;
    std::size_t fileParts_ = 0;
    std::size_t fieldBytes_ = 0;
    std::ofstream out_;
    Pending current_;
    std::vector<Pending> complete_;
};

}  // namespace

void Server::handleUpload(http::ResponseWriter& w, http::Request& r) {
    if (r.method != "POST") {
        http::Error(w, 405, "Method not allowed");
        return;
    }
    auto target = resolveTarget(w, r, Want::kFolder, 400, "Upload destination must be a directory");
    if (!target) return;
    const auto& resolved = target->resolved;
    auto boundary = http::MultipartBoundary(r.headers.Get("Content-Type"));
    if (!boundary) {
        http::Error(w, 400, "No files uploaded");
        return;
    }

    UploadForm form(resolved.path);
    http::MultipartParser parser(*boundary, form, {.maxParts = kMaxParts});
    std::vector<char> buf(kReadBuffer);
    for (;;) {
        auto n = r.body->Read(buf.data(), buf.size());
        // A body that breaks off (the client went away) leaves nothing
        // behind: the temporaries go with the form.
        if (!n || (*n > 0 && !parser.Feed(std::string_view(buf.data(), *n)))) {
            form.Discard();
            http::Error(w, 400, "No files uploaded");
            return;
        }
        if (*n == 0) break;
    }
    if (!parser.Finish() || form.FileParts() == 0) {
        form.Discard();
        http::Error(w, 400, "No files uploaded");
        return;
    }
    int uploaded = form.Commit();
    base::json::Value reply = base::json::Value::object();
    reply["status"] = "success";
    reply["uploaded"] = uploaded;
    http::JSON(w, reply);
}

}  // namespace server
