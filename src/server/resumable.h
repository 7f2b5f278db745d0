#pragma once

// Resumable uploads, over the tus 1.0.0 protocol: a client creates an upload
// with the file's length and where it goes (POST), then sends the bytes in
// pieces (PATCH), each at the offset the server holds, which it asks for
// again (HEAD) after a broken connection, a reload or a restart of either
// side. Extensions: creation, creation-with-upload, creation-defer-length,
// expiration, termination and checksum (sha1).
//
// An upload's bytes go to a resumable temporary in the folder the file goes
// to (so the file layer's link rule holds, and the file takes its place by a
// rename); its state (offset, length, where it goes) to a small record in the
// program's own folder, so that an upload outlives the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "http/http.h"
#include "sharemgr/manager.h"

namespace server {

class ResumableUploads {
 public:
    // The largest upload taken (Tus-Max-Size).
    static constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 40;
    // Space an upload must leave free on the disk it is written to.
    static constexpr std::uint64_t kSpaceLeft = std::uint64_t{1} << 30;
    // Unfinished uploads at once, per client address and in all.
    static constexpr std::size_t kPerClient = 64;
    static constexpr std::size_t kInAll = 1024;
    // An upload without progress for this long is removed with its data.
    static constexpr std::chrono::hours kIdleLimit{24};

    // Records are kept in `recordDir`, made when the first is written.
    // `shares` must outlive this.
    ResumableUploads(const sharemgr::Manager& shares, std::string recordDir);
    ~ResumableUploads();
    ResumableUploads(const ResumableUploads&) = delete;
    ResumableUploads& operator=(const ResumableUploads&) = delete;

    // Takes up the uploads an earlier run left; those idle past kIdleLimit
    // are removed with their data.
    void Load();

    // Serves a request to the collection (`id` empty: creation and the
    // server's options) or to one upload.
    void Serve(http::ResponseWriter& w, http::Request& r, std::string_view id);

    struct Upload;

 private:
    class Patch;
    using Clock = std::chrono::system_clock;

    void options(http::ResponseWriter& w);
    void create(http::ResponseWriter& w, http::Request& r);
    void head(http::ResponseWriter& w, std::string_view id);
    void patch(http::ResponseWriter& w, http::Request& r, std::string_view id);
    void terminate(http::ResponseWriter& w, std::string_view id);

    // Gives the whole upload `up`, written to `data` in `dir`, its name
    // and forgets it; false after an error reply.
    bool finish(Upload& up, const base::fs::Dir& dir, base::fs::PendingFile& data,
                http::ResponseWriter& w);
    // The upload `id` when it exists and has not expired; an expired one is
    // removed.
    std::shared_ptr<Upload> find(std::string_view id);
    // Whether `client` may begin one more upload.
    bool roomFor(const std::string& client) const;
    bool roomForLocked(const std::string& client) const;  // with mu_ held
    // Removes the uploads idle past the limit, with their data.
    void expire();
    // `up`'s record, to write outside the lock (the disk is slow); call
    // with mu_ held. Only the request writing an upload writes its record.
    static std::string recordOf(const Upload& up);
    void writeRecord(std::string_view id, const std::string& record) const;
    // Removes `up`'s record and, when `data`, its bytes.
    void remove(const Upload& up, bool data);
    std::string recordPath(std::string_view id) const;

    const sharemgr::Manager& shares_;
    const std::string recordDir_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Upload>, std::less<>> uploads_;
};

}  // namespace server
