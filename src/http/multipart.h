#pragma once

// A streaming reader of multipart/form-data bodies. The body is fed in chunks
// of any size, split anywhere; the parts come out as events, their content in
// pieces, so a part of any size passes through in bounded memory (one part
// header block plus a few boundary lengths).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

// The boundary parameter of a "multipart/form-data" Content-Type value
// (quoted or not). Fails for another media type or a missing, empty or
// over-long boundary.
base::Result<std::string> MultipartBoundary(std::string_view contentType);

struct MultipartOptions {
    // Parts beyond this many are an error: each costs handler work, so an
    // endless stream of empty parts must not keep a request busy for ever.
    std::size_t maxParts = 1000;
    // Bytes of one part's header block: the only part of the input that is
    // held whole.
    std::size_t maxHeaderBytes = 16 * 1024;
};

// What a part's header block says about it.
struct PartInfo {
    std::string name;          // the form field ("name" of Content-Disposition)
    std::string fileName;      // "filename" (or a UTF-8 "filename*"), as sent
    bool hasFileName = false;  // a file part, even when the name is empty
    std::string contentType;   // the part's Content-Type, "" when absent
};

// Receives the parts in body order: OnPartBegin, any number of OnPartData
// pieces (possibly empty ones are never passed), OnPartEnd once the part's
// content is complete. An error returned by a handler method stops the parser
// and is returned from Feed.
class MultipartHandler {
 public:
    virtual ~MultipartHandler() = default;
    virtual base::Status OnPartBegin(const PartInfo& part) = 0;
    virtual base::Status OnPartData(std::string_view data) = 0;
    virtual base::Status OnPartEnd() = 0;
};

// Parses one body. Not thread-safe; the handler must outlive the parser.
// After an error the parser stays failed: no more events, every call returns
// the same error. A part that got OnPartBegin and no OnPartEnd is incomplete.
class MultipartParser {
 public:
    MultipartParser(std::string_view boundary, MultipartHandler& handler,
                    MultipartOptions options = {});
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;

    // Consumes the next piece of the body.
    base::Status Feed(std::string_view chunk);
    // The body has ended: fails unless the closing boundary has been seen.
    base::Status Finish();
    // True once the closing boundary has been read (the rest is ignored).
    bool Done() const { return state_ == State::kEpilogue; }

 private:
    enum class State { kPreamble, kBoundaryLine, kHeaders, kBody, kEpilogue, kFailed };

    base::Status process(std::string_view& in);
    base::Status scanForDelimiter(std::string_view& in);
    base::Status boundaryLine(std::string_view& in);
    base::Status headers(std::string_view& in);
    base::Status beginPart();
    base::Status fail(base::Error error);

    MultipartHandler& handler_;
    MultipartOptions options_;
    std::string delimiter_;  // CR LF "--" boundary
    State state_ = State::kPreamble;
    bool inPart_ = false;
    std::size_t parts_ = 0;
    std::string carry_;   // body bytes that may start a delimiter
    std::string line_;    // the rest of a boundary line
    std::string header_;  // the header block being read
    base::Error error_;
};

}  // namespace http
