// The reply writer: framing (length, chunked, close-delimited) and coalescing
// of small writes into the pieces the event loop sends.

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include "http/connection.h"
#include "http/range.h"
#include "http/sniff.h"
#include "http/transfer.h"

namespace http::detail {
namespace {

constexpr std::size_t kCoalesce = 64 * 1024;
// Files up to this size go out through the reply buffer, not sendfile.
constexpr std::size_t kInlineFileBytes = 16 * 1024;

void sanitizeInto(std::string& out, std::string_view s) {
    for (char ch : s) out.push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
}

void appendNumber(std::string& out, std::uint64_t n, int base = 10) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n, base).ptr;
    out.append(digits, end);
}

// The Date field's text, made once a second on each thread. Kept in plain
// characters: a thread-local object with a destructor is not safe on every
// platform's threads.
std::string_view dateNow() {
    thread_local std::time_t second = -1;
    thread_local char text[40];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        const std::string made = FormatHTTPDate(now);
        length = std::min(made.size(), sizeof text);
        std::copy_n(made.data(), length, text);
        second = now;
    }
    return {text, length};
}

// What the spare storage of an event loop keeps: up to kKept of each kind,
// each within kKeptBytes, so that it stays small beside what it saves.
constexpr std::size_t kKept = 64;
constexpr std::size_t kKeptBytes = 16 * 1024;

template <class T>
T takeFrom(std::vector<T>& kept) {
    if (kept.empty()) return {};
    T out = std::move(kept.back());
    kept.pop_back();
    return out;
}

template <class T>
void keepIn(std::vector<T>& kept, T&& item) {
    if (kept.size() < kKept) kept.push_back(std::move(item));
}

}  // namespace

void Spare::lend(Request& r) {
    r.headers = takeHeaders();
    r.target = takeText();
    r.path = takeText();
    r.rawQuery = takeText();
}

void Spare::keep(Request& r) {
    keep(std::move(r.headers));
    keep(std::move(r.target));
    keep(std::move(r.path));
    keep(std::move(r.rawQuery));
}

Headers Spare::takeHeaders() { return takeFrom(headers_); }

void Spare::keep(Headers&& h) {
    if (h.StorageBytes() > kKeptBytes) return;
    h.Clear();
    keepIn(headers_, std::move(h));
}

std::string Spare::takeText() { return takeFrom(texts_); }

void Spare::keep(std::string&& text) {
    // A string within its own inline room has nothing to keep.
    if (text.capacity() > kKeptBytes || text.capacity() <= std::string().capacity()) return;
    text.clear();
    keepIn(texts_, std::move(text));
}

std::vector<Piece> Spare::takePieces() { return takeFrom(pieceLists_); }

void Spare::keep(std::vector<Piece>&& sent) {
    for (Piece& p : sent) keep(std::move(p.bytes));
    if (sent.capacity() > kKept) return;
    sent.clear();
    keepIn(pieceLists_, std::move(sent));
}

Writer::Writer(Conn& c, const Request& r, const Body& body, bool keepAlive)
    : c_(c),
      r_(r),
      body_(body),
      keepAlive_(keepAlive),
      head_(r.method == "HEAD"),
      h_(c.spare->takeHeaders()),
      buf_(c.spare->takeText()),
      headText_(c.spare->takeText()),
      pieces_(c.spare->takePieces()) {}

Writer::~Writer() {
    c_.spare->keep(std::move(h_));
    c_.spare->keep(std::move(buf_));
    c_.spare->keep(std::move(headText_));
}

void Writer::WriteHeader(int status) {
    if (status_ != 0 || status < 200 || status > 999) return;
    status_ = status;
}

base::Status Writer::Write(std::string_view data) {
    if (status_ == 0) status_ = 200;
    if (failed_) return base::Fail("write: connection broken");
    if (!bodyAllowed()) return base::Fail("write: the reply status allows no body");
    if (data.empty()) return {};
    // A declared length is enforced from the first byte on.
    if (!sent_ && h_.Has("Content-Length")) commit(false);
    if (!sent_) {
        if (buf_.size() + data.size() <= kCoalesce) {
            buf_.append(data);
            return {};
        }
        commit(false);
    }
    if (head_ || framing_ == Framing::kNone) return {};
    bool over = false;
    if (framing_ == Framing::kLength) {
        std::uint64_t room = declared_ - written_ - buf_.size();
        if (data.size() > room) {
            data = data.substr(0, static_cast<std::size_t>(room));
            over = true;
        }
    }
    if (buf_.size() + data.size() <= kCoalesce) {
        buf_.append(data);
    } else {
        flush(data);
    }
    if (over) return base::Fail("write: more bytes than the declared content length");
    return {};
}

bool Writer::ClientGone() const {
    // While the handler runs, the loop has no read pending on the socket.
    return PeerClosed(static_cast<std::intptr_t>(c_.sock.native_handle()));
}

base::Status Writer::SendFile(const File& file, std::uint64_t offset, std::uint64_t length) {
    if (status_ == 0) status_ = 200;
    if (failed_) return base::Fail("write: connection broken");
    if (!bodyAllowed()) return base::Fail("write: the reply status allows no body");
    if (length <= kInlineFileBytes && !head_) {
        // A small file costs less copied into the reply buffer than sent on
        // its own: the header and the bytes then leave in one write.
        char bytes[kInlineFileBytes];
        std::size_t got = 0;
        while (got < length) {
            auto n = file.ReadAt(bytes + got, length - got, offset + got);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return base::Fail("read: file ended early");
            got += *n;
        }
        return Write(std::string_view(bytes, got));
    }
    if (!sent_) commit(false);
    if (head_ || framing_ == Framing::kNone || length == 0) return {};
    if (framing_ == Framing::kLength && length > declared_ - written_ - buf_.size()) {
        return base::Fail("write: more bytes than the declared content length");
    }
    // The file goes out after the handler may have closed it: on a handle
    // of its own, which the further parts of the same file share, so that a
    // reply of many parts holds one descriptor.
    const base::fs::FileId id = file.Details().id;
    if (!lastFile_ || id == base::fs::FileId{} || lastFile_->Details().id != id) {
        auto own = file.Duplicate();
        if (!own) {
            failed_ = true;
            return std::unexpected(own.error());
        }
        lastFile_ = std::make_shared<const File>(std::move(*own));
    }
    flush({});
    if (framing_ == Framing::kChunked) {
        std::string size;
        appendNumber(size, length, 16);
        size += "\r\n";
        queue(Piece{std::move(size), nullptr, 0, 0});
    }
    queue(Piece{{}, lastFile_, offset, length});
    written_ += length;
    if (framing_ == Framing::kChunked) queue(Piece{"\r\n", nullptr, 0, 0});
    return {};
}

void Writer::Finish() {
    if (status_ == 0) status_ = 200;
    if (!sent_) commit(true);
    if (failed_) return;
    flush({}, framing_ == Framing::kChunked && !head_);
    if (framing_ == Framing::kLength && !head_ && written_ < declared_) closeAfter_ = true;
}

bool Writer::Reset() {
    if (sent_) return false;
    h_.Clear();
    buf_.clear();
    status_ = 0;
    return true;
}

void Writer::commit(bool finishing) {
    sent_ = true;
    if (!bodyAllowed()) {
        framing_ = Framing::kNone;
        h_.Remove("Transfer-Encoding");
        if (status_ == 204) h_.Remove("Content-Length");
    } else if (h_.Has("Content-Length")) {
        const std::string v = h_.Get("Content-Length");
        bool ok = !v.empty() && v.size() < 20 &&
                  std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (ok) {
            framing_ = Framing::kLength;
            declared_ = std::stoull(v);
        } else {
            h_.Remove("Content-Length");
        }
    }
    if (bodyAllowed() && framing_ != Framing::kLength) {
        if (finishing && !(head_ && buf_.empty())) {
            framing_ = Framing::kLength;
            declared_ = buf_.size();
            std::string length;
            appendNumber(length, buf_.size());
            h_.Set("Content-Length", length);
        } else if (head_) {
            framing_ = Framing::kNone;
        } else if (r_.version >= 11) {
            framing_ = Framing::kChunked;
            h_.Set("Transfer-Encoding", "chunked");
        } else {
            framing_ = Framing::kClose;
            closeAfter_ = true;
        }
    }
    if (framing_ != Framing::kChunked) h_.Remove("Transfer-Encoding");
    if (bodyAllowed() && !h_.Has("Content-Type") && !buf_.empty()) {
        h_.Set("Content-Type", DetectContentType(std::string_view(buf_).substr(
                                   0, std::min<std::size_t>(512, buf_.size()))));
    }
    if (!h_.Has("Date")) h_.Set("Date", dateNow());
    // Share identifiers and PINs travel in URLs: no page may pass them on.
    h_.Set("Referrer-Policy", "no-referrer");
    if (body_.leftUnread()) closeAfter_ = true;
    if (!keepAlive_ || closeAfter_) {
        closeAfter_ = true;
        h_.Set("Connection", "close");
    } else if (r_.version == 10) {
        h_.Set("Connection", "keep-alive");
    }
    headText_.clear();
    headText_ += "HTTP/1.1 ";
    appendNumber(headText_, static_cast<std::uint64_t>(status_));
    headText_ += ' ';
    if (std::string_view reason = StatusText(status_); !reason.empty()) {
        headText_ += reason;
    } else {
        headText_ += "status code ";
        appendNumber(headText_, static_cast<std::uint64_t>(status_));
    }
    headText_ += "\r\n";
    for (const auto& [k, v] : h_.All()) {
        if (k.empty() || k.find_first_of(":\r\n ") != std::string::npos) continue;
        headText_ += k;
        headText_ += ": ";
        sanitizeInto(headText_, v);
        headText_ += "\r\n";
    }
    headText_ += "\r\n";
    if (head_) buf_.clear();
}

void Writer::flush(std::string_view extra, bool last) {
    if (failed_) return;
    std::size_t body = (head_ || framing_ == Framing::kNone) ? 0 : buf_.size() + extra.size();
    std::string out = std::exchange(headText_, {});
    // Room for the chunk's size line and end, so the body is copied once.
    out.reserve(out.size() + body + 32);
    if (body > 0 && framing_ == Framing::kChunked) {
        appendNumber(out, body, 16);
        out += "\r\n";
    }
    if (body > 0) {
        out += buf_;
        out += extra;
        if (framing_ == Framing::kChunked) out += "\r\n";
    }
    if (last) out += "0\r\n\r\n";
    written_ += body;
    buf_.clear();
    if (!out.empty()) queue(Piece{std::move(out), nullptr, 0, 0});
}

void Writer::queue(Piece p) {
    // Neighbouring text goes out in one write.
    if (!p.file && !pieces_.empty() && !pieces_.back().file &&
        pieces_.back().bytes.size() + p.bytes.size() <= kCoalesce) {
        pieces_.back().bytes += p.bytes;
        return;
    }
    pieces_.push_back(std::move(p));
}

}  // namespace http::detail
