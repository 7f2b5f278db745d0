#pragma once

// Inside the event-driven core (never included outside src/http/): one
// connection on its event loop, the reply writer and the request body reader
// that handlers see, and how a handler's blocking calls reach the loop.
//
// A connection lives as a coroutine on one event loop thread; every socket
// operation runs there. A handler runs either on that loop (a quick one) or
// on a worker-pool thread (one that may block); either way its reply is
// gathered and sent on the loop after it returns. A long reply is written by
// a producer in turns on the pool, each sent before the next begins; a long
// body is taken by a consumer in pieces, each read on the loop.

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/budget.h"
#include "http/http.h"
#include "http/listener.h"
#include "http/work_budget.h"

namespace http::detail {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Unread request bodies up to this size are skipped so the connection can be
// reused; a longer rest costs more than a new connection.
constexpr std::size_t kMaxDrain = 256 * 1024;

// Bytes of the reply waiting to be sent: text, or a range of an open file.
// The parts of one file share its handle.
struct Piece {
    std::string bytes;
    std::shared_ptr<const File> file;
    std::uint64_t offset = 0, length = 0;
};

// Storage that requests and their replies leave behind, kept by each event
// loop for the next ones there, so that a steady stream of requests stops
// allocating. Only small things are kept, and only so many. Touched only on
// its loop's thread.
class Spare {
 public:
    // Hands the request strings to `r`, emptied; `keep` takes them back
    // once the request is over.
    void lend(Request& r);
    void keep(Request& r);
    Headers takeHeaders();
    void keep(Headers&& h);
    std::string takeText();
    void keep(std::string&& text);
    std::vector<Piece> takePieces();
    // Keeps the list and the text of its pieces.
    void keep(std::vector<Piece>&& sent);

 private:
    std::vector<Headers> headers_;
    std::vector<std::string> texts_;
    std::vector<std::vector<Piece>> pieceLists_;
};

// One accepted connection. Touched only on its loop's thread, except where
// a member says otherwise.
struct Conn {
    Conn(tcp::socket s, const Limits& l, std::shared_ptr<Spare> spare)
        : sock(std::move(s)), timer(sock.get_executor()), limits(l), spare(std::move(spare)) {}

    tcp::socket sock;
    // The deadline of the operation under way; the watcher closes the socket
    // once it has passed. Clock::time_point::max() when nothing waits.
    asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    bool cut = false;  // the deadline passed
    const Limits& limits;
    boost::beast::flat_buffer buf;
    // Its loop's, held as long as the connection, which may end after the
    // server has let go of its loops.
    std::shared_ptr<Spare> spare;

    void armUntil(Clock::time_point t);
    void arm(std::chrono::milliseconds d) { armUntil(Clock::now() + d); }
    void disarm() { deadline = Clock::time_point::max(); }
    void close();
};

// Closes the socket once its deadline has passed; runs as long as the socket
// is open.
asio::awaitable<void> WatchDeadline(std::shared_ptr<Conn> c);

// Starts `work` on the loop of `c`; the future gives its result. From a
// handler on a pool thread only: waiting on the loop's own thread would
// never end.
template <class T>
std::future<T> StartOnLoop(Conn& c, asio::awaitable<T> work) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    asio::co_spawn(c.sock.get_executor(), std::move(work), [done](std::exception_ptr e, T value) {
        if (e) value = T{};
        done->set_value(std::move(value));
    });
    return result;
}

// What a connection needs of the server it belongs to.
struct Service {
    Handler handler;
    Placement placement;
    const Limits& limits;
    asio::thread_pool& pool;
    WorkBudget& work;  // turns on the pool, per client
};

// Serves requests on `c` until it closes, telling `setPhase` where it stands:
// kServing once a request's header has arrived, kIdle while it waits on
// keep-alive, kHeader from the first byte of the next request (a new
// connection starts there).
asio::awaitable<void> ServeConnection(std::shared_ptr<Conn> c, const Service& service,
                                      std::function<void(ConnectionBudget::Phase)> setPhase);

// Writes `text`, each write taking what the socket accepts at once with the
// progress limit afresh; false once the connection has failed.
asio::awaitable<bool> WriteText(Conn& c, std::string_view text);
// Sends `pieces` in order with the progress limit; false once the connection
// has failed.
asio::awaitable<bool> SendPieces(Conn& c, const std::vector<Piece>& pieces);

class Body final : public BodyReader {
 public:
    Body(Conn& c, Parser& p, bool expectContinue) : c_(c), p_(p), expectContinue_(expectContinue) {}

    void setWhere(Runs where) { where_ = where; }
    void setDeclared(std::optional<std::uint64_t> n) { declared_ = n; }
    base::Result<size_t> Read(char* out, size_t size) override;

    // Reads some body bytes on the loop; 0 at the end. Sends "100 Continue"
    // first when the client waits for it.
    asio::awaitable<base::Result<std::size_t>> readSome(char* out, std::size_t size);
    // Reads the body, up to `limit` bytes, into memory; Read then serves
    // those bytes, on any thread, and ends there.
    asio::awaitable<void> readFirst(std::size_t limit);
    // True when the rest of the body will not be read after the reply, so
    // the connection cannot carry another request.
    bool leftUnread() const;
    bool continueSent() const { return continueSent_; }
    bool failed() const { return failed_; }

 private:
    Conn& c_;
    Parser& p_;
    bool expectContinue_;
    Runs where_ = Runs::kOnLoop;
    bool continueSent_ = false;
    bool failed_ = false;
    std::optional<std::uint64_t> declared_;
    std::uint64_t received_ = 0;
    bool readFirst_ = false;
    std::string first_;  // the body read by readFirst
    std::size_t firstServed_ = 0;
};

// Gathers a reply into pieces that the loop sends once the handler, or a
// turn of its producer, has returned: no thread but the loop's ever waits for
// the client to read.
class Writer final : public ResponseWriter {
 public:
    // Takes its buffers from the spare storage of the connection's loop, and
    // gives them back when it ends there.
    Writer(Conn& c, const Request& r, const Body& body, bool keepAlive);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Headers& Header() override { return h_; }
    void WriteHeader(int status) override;
    bool HeaderWritten() const override { return status_ != 0; }
    base::Status Write(std::string_view data) override;
    base::Status SendFile(const File& file, std::uint64_t offset, std::uint64_t length) override;
    bool ClientGone() const override;

    // Completes the reply: the header when nothing went out yet (with the
    // exact length of a small body), the buffered bytes and the final chunk.
    void Finish();
    // The output gathered so far; send it with SendPieces.
    std::vector<Piece> takePieces() { return std::exchange(pieces_, {}); }
    void markFailed() { failed_ = true; }
    bool failed() const { return failed_; }
    bool mustClose() const { return failed_ || closeAfter_; }
    // Drops a reply not yet sent, for an error reply in its place.
    bool Reset();

 private:
    enum class Framing { kLength, kChunked, kClose, kNone };

    bool bodyAllowed() const { return status_ != 204 && status_ != 304; }
    void commit(bool finishing);
    // Frames the buffered body and `extra` as one piece of output (`last`
    // adds the final chunk).
    void flush(std::string_view extra, bool last = false);
    void queue(Piece p);

    Conn& c_;
    const Request& r_;
    const Body& body_;
    bool keepAlive_;
    bool head_;
    Headers h_;
    int status_ = 0;
    bool sent_ = false;
    bool failed_ = false;
    bool closeAfter_ = false;
    Framing framing_ = Framing::kNone;
    std::uint64_t declared_ = 0;
    std::uint64_t written_ = 0;
    std::string buf_;
    std::string headText_;
    std::vector<Piece> pieces_;
    // The handle of the file last sent, for its next part.
    std::shared_ptr<const File> lastFile_;
};

}  // namespace http::detail
