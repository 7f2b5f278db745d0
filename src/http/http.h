#pragma once

// The program's own view of HTTP, independent of the library that speaks it.
// Handlers are written against Request and ResponseWriter only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "http/file.h"

namespace http {

// Header fields in arrival order; names compare without regard to case.
// Fields that are removed, or cleared, keep their storage for the next ones,
// so that one object reused from request to request stops allocating.
class Headers {
 public:
    using Field = std::pair<std::string, std::string>;

    // The first value of `name`, or "" when absent.
    std::string Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces every field named `name` by one with `value`.
    void Set(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    void Clear() { used_ = 0; }
    // The bytes its fields hold, kept ones included.
    std::size_t StorageBytes() const;
    std::span<const Field> All() const { return {fields_.data(), used_}; }

 private:
    std::vector<Field> fields_;  // the first used_ are fields, the rest storage
    std::size_t used_ = 0;
};

// Streams a request body. Read returns 0 at the end of the body.
class BodyReader {
 public:
    virtual ~BodyReader() = default;
    virtual base::Result<size_t> Read(char* buf, size_t size) = 0;
};

class ResponseWriter;

// Takes a request body in pieces as they arrive (an upload). The core reads
// each piece on the connection's event loop, with its deadline, and hands it
// to Take on a worker thread: no thread waits for the client in between. End
// runs on a worker once the body has ended, or broken off (`body` tells), and
// writes the reply.
class BodyConsumer {
 public:
    virtual ~BodyConsumer() = default;
    // A failure stops the reading; End gets it.
    virtual base::Status Take(std::string_view piece) = 0;
    virtual void End(ResponseWriter& w, base::Status body) = 0;
};

// Writes a long reply body in turns (an archive, a large listing). Each turn
// runs on a worker thread and writes a bounded amount to the reply; the
// event loop sends it, with its deadline, before the next turn begins, so a
// client that reads slowly, or not at all, holds a connection and never a
// worker.
class BodyProducer {
 public:
    enum class Next {
        kMore,   // call again
        kLater,  // call again once `wake` has been called
        kDone,   // the body is complete
    };
    virtual ~BodyProducer() = default;
    // Writes the next part of the body to `w`. `wake` may be called from any
    // thread, once, after a kLater. A failure to write means the client has
    // gone: the turn may then return anything, and Produce is not called
    // again.
    virtual Next Produce(ResponseWriter& w, const std::function<void()>& wake) = 0;
};

struct Request {
    std::string method;     // as sent, e.g. "GET"
    std::string target;     // the raw request target
    std::string path;       // percent-decoded path, no query
    std::string rawQuery;   // after "?", undecoded
    unsigned version = 11;  // 10 or 11
    Headers headers;
    std::string remoteAddress;  // peer IP address as text
    bool remoteIsLoopback = false;
    std::optional<std::uint64_t> contentLength;  // when the request declared one
    BodyReader* body = nullptr;                  // never null while a handler runs
    // Set by a handler on a worker thread that leaves the body, and the
    // reply, to a consumer; the handler then returns without replying.
    std::unique_ptr<BodyConsumer> consumer;
    // Set by a handler on a worker thread that has written its reply's
    // status and header fields and leaves the body to a producer.
    std::unique_ptr<BodyProducer> producer;

    // The first value of query key `key`, percent-decoded; "" when absent.
    std::string Query(std::string_view key) const;
    // Reads the body up to `limit` bytes; longer bodies are cut at the limit.
    // The first body read answers "Expect: 100-continue".
    base::Result<std::string> ReadBody(std::size_t limit);
};

// Writes one reply. Set headers, then WriteHeader (or let the first Write or
// SendFile imply status 200), then the body. Header changes after WriteHeader
// are not guaranteed to reach the wire. Small writes are gathered into pieces
// of about 64 KiB, which the core sends once the handler (or a producer's
// turn) returns; a reply that ends within that buffer and has no
// Content-Length gets one. Otherwise a body without Content-Length goes out
// chunked (HTTP/1.1) or close-delimited (HTTP/1.0). Without a Content-Type the
// first bytes of the body choose one. Writing past a declared Content-Length
// fails; writing less closes the connection after the reply. For HEAD
// requests the body calls succeed and send nothing. One writer serves one
// request on one thread.
class ResponseWriter {
 public:
    virtual ~ResponseWriter() = default;
    virtual Headers& Header() = 0;
    // Only the first call counts; 1xx statuses are ignored.
    virtual void WriteHeader(int status) = 0;
    // Fails when `data` cannot belong to the body (past a declared length,
    // after a status that has none).
    virtual base::Status Write(std::string_view data) = 0;
    // Sends `length` bytes of `file` from `offset` as body: zero copy where
    // the platform can.
    virtual base::Status SendFile(const File& file, std::uint64_t offset, std::uint64_t length) = 0;
    // True once a status is fixed (WriteHeader, Write or SendFile called).
    virtual bool HeaderWritten() const = 0;
    // True when the client has closed the connection or it broke, so that no
    // one will read the reply: work not yet begun may be dropped. Looks
    // without reading. (A client that only shut down its sending side counts
    // as gone too; browsers and HTTP libraries do not do that.)
    virtual bool ClientGone() const { return false; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// The plain-text error reply: status, "text/plain; charset=utf-8", nosniff and
// `message` plus a line feed.
void Error(ResponseWriter& w, int status, std::string_view message);
// The JSON reply: "application/json", status 200, json::Reply(value).
void JSON(ResponseWriter& w, const base::json::Value& value);
// A redirect to `location` (already escaped, absolute or relative) with
// `status` (301, 302, ...). GET and HEAD requests get a short HTML body.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

using base::EqualFoldASCII;
// The standard reason phrase of `status` ("Not Found"); "" when unknown.
std::string_view StatusText(int status);

}  // namespace http
