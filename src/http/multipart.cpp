#include "http/multipart.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"

namespace http {
namespace {

// Longer than any boundary a client generates (at most 70 by the standard);
// the bound keeps the carried bytes small.
constexpr std::size_t kMaxBoundary = 200;
// Spaces allowed between a boundary and the end of its line.
constexpr std::size_t kMaxBoundaryLine = 256;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool isTSpecial(char c) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && !isTSpecial(c);
}

// "type; key=value; key=\"quoted value\"" as used by Content-Type and
// Content-Disposition. Parameter keys come back lower-cased.
struct HeaderValue {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;

    const std::string* Param(std::string_view key) const {
        for (const auto& [k, v] : params) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

std::optional<HeaderValue> parseHeaderValue(std::string_view s) {
    HeaderValue out;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && isSpace(s[i])) ++i;
    };
    auto token = [&] {
        std::size_t start = i;
        while (i < s.size() && isTokenChar(s[i])) ++i;
        return s.substr(start, i - start);
    };
    // An unquoted value runs to the next ";" or space; lax clients send
    // boundaries with "=" or "/" and names with non-ASCII bytes unquoted.
    auto bareValue = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] != ';' && s[i] != '"' &&
               static_cast<unsigned char>(s[i]) > 0x20 && s[i] != 0x7F) {
            ++i;
        }
        return s.substr(start, i - start);
    };
    skipSpace();
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i]) && s[i] != ';') ++i;
    out.type = lowerAscii(s.substr(start, i - start));
    if (out.type.empty()) return std::nullopt;
    for (;;) {
        skipSpace();
        if (i == s.size()) return out;
        if (s[i] != ';') return std::nullopt;
        ++i;
        skipSpace();
        if (i == s.size()) return out;
        std::string key = lowerAscii(token());
        skipSpace();
        if (key.empty() || i == s.size() || s[i] != '=') return std::nullopt;
        ++i;
        skipSpace();
        std::string value;
        if (i < s.size() && s[i] == '"') {
            // No escapes: browsers send a backslash as it is ("a\" is the
            // name a\) and write a quote as %22 (see formUnescape).
            std::size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            value = s.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            value = bareValue();
            if (value.empty()) return std::nullopt;
        }
        out.params.emplace_back(std::move(key), std::move(value));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The value of an extended parameter "UTF-8''percent%20encoded"; nullopt for
// other character sets or bad escapes.
std::optional<std::string> decodeExtended(std::string_view v) {
    std::size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    std::size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos || !base::EqualFoldASCII(v.substr(0, q1), "utf-8")) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = q2 + 1; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        if (i + 2 >= v.size() || hexValue(v[i + 1]) < 0 || hexValue(v[i + 2]) < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
        i += 2;
    }
    return out;
}

// A name as HTML forms write it into a quoted parameter: CR, LF and the quote
// as %0D, %0A and %22, everything else (a backslash, a lone "%") as it is.
std::string formUnescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string_view escape = v.substr(i, 3);
        char c = escape == "%22" ? '"' : escape == "%0D" ? '\r' : escape == "%0A" ? '\n' : 0;
        if (c != 0) {
            out += c;
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

base::Result<PartInfo> parsePartHeader(std::string_view block) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 2);
        if (line.empty()) continue;
        if (isSpace(line.front())) {
            // An obsolete folded line continues the previous field.
            if (fields.empty()) return base::Fail("malformed multipart part header");
            fields.back().second += ' ';
            fields.back().second += trim(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty()) {
            return base::Fail("malformed multipart part header");
        }
        fields.emplace_back(std::string(trim(line.substr(0, colon))),
                            std::string(trim(line.substr(colon + 1))));
    }

    PartInfo info;
    for (const auto& [name, value] : fields) {
        if (base::EqualFoldASCII(name, "Content-Type")) {
            info.contentType = value;
        } else if (base::EqualFoldASCII(name, "Content-Disposition")) {
            auto disposition = parseHeaderValue(value);
            if (!disposition) return base::Fail("malformed content disposition");
            // Only form-data parts belong to a form; others are passed on
            // without a field name, so form readers skip them.
            if (disposition->type != "form-data") continue;
            if (const std::string* n = disposition->Param("name")) info.name = formUnescape(*n);
            if (const std::string* f = disposition->Param("filename")) {
                info.fileName = formUnescape(*f);
                info.hasFileName = true;
            }
            if (const std::string* f = disposition->Param("filename*")) {
                if (auto decoded = decodeExtended(*f)) {
                    info.fileName = std::move(*decoded);
                    info.hasFileName = true;
                }
            }
        }
    }
    return info;
}

}  // namespace

base::Result<std::string> MultipartBoundary(std::string_view contentType) {
    auto value = parseHeaderValue(contentType);
    if (!value) return base::Fail("malformed content type");
    if (value->type != "multipart/form-data") return base::Fail("not a multipart form");
    const std::string* boundary = value->Param("boundary");
    if (!boundary || boundary->empty()) return base::Fail("no multipart boundary");
    if (boundary->size() > kMaxBoundary) return base::Fail("multipart boundary too long");
    if (boundary->find_first_of("\r\n") != std::string::npos) {
        return base::Fail("malformed multipart boundary");
    }
    return *boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, MultipartHandler& handler,
                                 MultipartOptions options)
    : handler_(handler), options_(options), delimiter_("\r\n--") {
    delimiter_ += boundary;
    // The first boundary may open the body without a line break before it:
    // scanning starts as if one had been read.
    carry_ = "\r\n";
}

base::Status MultipartParser::fail(base::Error error) {
    state_ = State::kFailed;
    error_ = std::move(error);
    carry_.clear();
    header_.clear();
    return std::unexpected(error_);
}

base::Status MultipartParser::Feed(std::string_view chunk) {
    if (state_ == State::kFailed) return std::unexpected(error_);
    // Bytes carried over from the previous chunk may begin a delimiter that
    // this chunk completes. Join them with no more of the chunk than a
    // delimiter's length, so the copy stays small whatever the chunk size.
    while (!carry_.empty() && !chunk.empty()) {
        std::size_t n = std::min(chunk.size(), delimiter_.size());
        std::string joined = std::move(carry_);
        carry_.clear();
        joined.append(chunk.substr(0, n));
        chunk.remove_prefix(n);
        std::string_view in = joined;
        if (auto st = process(in); !st) return st;
    }
    return process(chunk);
}

base::Status MultipartParser::Finish() {
    if (state_ == State::kFailed) return std::unexpected(error_);
    if (state_ != State::kEpilogue) return fail(base::Error("unexpected end of multipart body"));
    return {};
}

base::Status MultipartParser::process(std::string_view& in) {
    while (!in.empty()) {
        base::Status st;
        switch (state_) {
            case State::kPreamble:
            case State::kBody:
                st = scanForDelimiter(in);
                break;
            case State::kBoundaryLine:
                st = boundaryLine(in);
                break;
            case State::kHeaders:
                st = headers(in);
                break;
            case State::kEpilogue:
                in = {};
                break;
            case State::kFailed:
                return std::unexpected(error_);
        }
        if (!st) return st;
    }
    return {};
}

base::Status MultipartParser::scanForDelimiter(std::string_view& in) {
    std::size_t found = in.find(delimiter_);
    std::size_t keep = in.size();
    if (found == std::string_view::npos) {
        // Hold back a tail that could be the start of a delimiter.
        std::size_t from = in.size() >= delimiter_.size() ? in.size() - delimiter_.size() + 1 : 0;
        for (std::size_t q = in.find('\r', from); q != std::string_view::npos;
             q = in.find('\r', q + 1)) {
            if (std::string_view(delimiter_).starts_with(in.substr(q))) {
                keep = q;
                break;
            }
        }
    }
    std::size_t dataEnd = found == std::string_view::npos ? keep : found;
    if (state_ == State::kBody && dataEnd > 0) {
        if (auto st = handler_.OnPartData(in.substr(0, dataEnd)); !st) return fail(st.error());
    }
    if (found == std::string_view::npos) {
        carry_.assign(in.substr(keep));
        in = {};
        return {};
    }
    in.remove_prefix(found + delimiter_.size());
    state_ = State::kBoundaryLine;
    line_.clear();
    return {};
}

base::Status MultipartParser::boundaryLine(std::string_view& in) {
    while (!in.empty()) {
        char c = in.front();
        in.remove_prefix(1);
        line_ += c;
        if (line_ == "-") continue;
        if (line_ == "--") {
            if (inPart_) {
                inPart_ = false;
                if (auto st = handler_.OnPartEnd(); !st) return fail(st.error());
            }
            state_ = State::kEpilogue;
            in = {};
            return {};
        }
        if (line_.size() >= 2 && line_.ends_with("\r\n")) {
            if (inPart_) {
                inPart_ = false;
                if (auto st = handler_.OnPartEnd(); !st) return fail(st.error());
            }
            state_ = State::kHeaders;
            header_ = "\r\n";
            return {};
        }
        bool ok = line_.size() <= kMaxBoundaryLine &&
                  (isSpace(c) || (c == '\r' && line_.find('\r') == line_.size() - 1));
        if (!ok) return fail(base::Error("malformed multipart boundary line"));
    }
    return {};
}

base::Status MultipartParser::headers(std::string_view& in) {
    // header_ starts with CR LF so that an empty block is found as the same
    // CR LF CR LF that ends any other.
    std::size_t limit = options_.maxHeaderBytes + 4;
    std::size_t old = header_.size();
    std::size_t take = std::min(in.size(), limit - std::min(limit, old));
    header_.append(in.substr(0, take));
    std::size_t end = header_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
    if (end == std::string::npos) {
        if (header_.size() >= limit) return fail(base::Error("multipart part header too large"));
        in.remove_prefix(take);
        return {};
    }
    in.remove_prefix(end + 4 - old);
    header_.resize(end + 2);
    return beginPart();
}

base::Status MultipartParser::beginPart() {
    if (++parts_ > options_.maxParts) return fail(base::Error("too many multipart parts"));
    auto info = parsePartHeader(std::string_view(header_).substr(2));
    header_.clear();
    if (!info) return fail(info.error());
    state_ = State::kBody;
    inPart_ = true;
    if (auto st = handler_.OnPartBegin(*info); !st) return fail(st.error());
    return {};
}

}  // namespace http
