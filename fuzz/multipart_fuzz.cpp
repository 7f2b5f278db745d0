// Multipart bodies fed whole and in chunk sizes drawn from the input: both
// feeds must give the same events and the same outcome.
//
// Input: four bytes that seed the chunk sizes, then the body. A body that
// starts with "--" takes the rest of its first line as the boundary, so real
// bodies serve as seeds unchanged; otherwise the boundary is "XyZ".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/multipart.h"

namespace {

// Logs the events as text, consecutive data pieces merged, and checks their
// order: data and end only inside a part, never an empty data piece.
class Recorder : public http::MultipartHandler {
 public:
    base::Status OnPartBegin(const http::PartInfo& p) override {
        if (inPart_) std::abort();
        inPart_ = true;
        log += "[begin name=" + p.name + (p.hasFileName ? " file=" + p.fileName : "") +
               " type=" + p.contentType + "]";
        return {};
    }
    base::Status OnPartData(std::string_view data) override {
        if (!inPart_ || data.empty()) std::abort();
        if (!inData_) log += "[data]";
        inData_ = true;
        log += data;
        return {};
    }
    base::Status OnPartEnd() override {
        if (!inPart_) std::abort();
        inPart_ = inData_ = false;
        log += "[end]";
        return {};
    }
    std::string log;

 private:
    bool inPart_ = false;
    bool inData_ = false;
};

struct Outcome {
    std::string log;
    bool done = false;
};

Outcome Run(std::string_view boundary, std::string_view body, std::uint32_t seed,
            const http::MultipartOptions& options) {
    Recorder rec;
    http::MultipartParser parser(boundary, rec, options);
    base::Status st;
    while (st && !body.empty()) {
        std::size_t n = body.size();
        if (seed != 0) {
            // xorshift32: sizes from 1 to 64 bytes, now and then a larger one.
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            n = std::min<std::size_t>(n, (seed & 0x100) ? (seed >> 9) % 1024 + 1 : seed % 64 + 1);
        }
        st = parser.Feed(body.substr(0, n));
        body.remove_prefix(n);
    }
    bool done = parser.Done();
    if (st) st = parser.Finish();
    if (!st) rec.log += "error: " + st.error().Message();
    if (st && !done) std::abort();  // Finish succeeds only after the closing boundary
    return {std::move(rec.log), done};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | std::uint32_t(data[3]) << 24;
    std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

    std::string boundary = "XyZ";
    if (body.starts_with("--")) {
        std::size_t end = body.find_first_of("\r\n");
        boundary = body.substr(2, std::min<std::size_t>(end, 72) - 2);
        if (boundary.empty()) return 0;
    }
    // The Content-Type parser sees the same line.
    (void)http::MultipartBoundary("multipart/form-data; boundary=" + boundary);
    (void)http::MultipartBoundary(body.substr(0, std::min<std::size_t>(body.size(), 256)));

    http::MultipartOptions options;
    if (seed & 0x80000000u) {
        // Small limits, so that the limit paths run too.
        options.maxParts = seed % 5 + 1;
        options.maxHeaderBytes = (seed >> 3) % 200 + 1;
    }
    Outcome whole = Run(boundary, body, 0, options);
    Outcome pieces = Run(boundary, body, seed | 1, options);
    if (whole.log != pieces.log || whole.done != pieces.done) {
        std::fprintf(stderr, "whole:  %s\npieces: %s\n", whole.log.c_str(), pieces.log.c_str());
        std::abort();
    }
    return 0;
}
