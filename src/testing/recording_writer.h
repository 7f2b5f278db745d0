#pragma once

// Test support: a ResponseWriter that records the reply in memory, for
// presenting hand-made requests (say, from a non-loopback peer) to a handler.

#include <string>

#include "http/http.h"

namespace testing_support {

class RecordingWriter : public http::ResponseWriter {
   public:
    http::Headers& Header() override { return headers; }
    void WriteHeader(int code) override {
        if (!written) status = code, written = true;
    }
    base::Status Write(std::string_view data) override {
        WriteHeader(200);
        body += data;
        return {};
    }
    base::Status SendFile(const http::File&, std::uint64_t, std::uint64_t) override {
        return std::unexpected(base::Error("not supported by the recording writer"));
    }
    bool HeaderWritten() const override { return written; }

    http::Headers headers;
    int status = 0;
    bool written = false;
    std::string body;
};

// A body reader over a fixed text.
class StringBody : public http::BodyReader {
   public:
    explicit StringBody(std::string text) : text_(std::move(text)) {}
    base::Result<size_t> Read(char* buf, size_t size) override {
        size_t n = std::min(size, text_.size() - pos_);
        text_.copy(buf, n, pos_);
        pos_ += n;
        return n;
    }

   private:
    std::string text_;
    size_t pos_ = 0;
};

}  // namespace testing_support
