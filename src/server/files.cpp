// Sending one shared file: as an attachment, or inline for the preview.

#include "base/fs.h"
#include "base/text.h"
#include "http/mime.h"
#include "http/serve.h"
#include "server/disposition.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

// RFC 8187 attr-char: the bytes that need no percent-encoding in filename*.
bool isAttrChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Media types a browser runs scripts in when it opens them directly.
bool isScriptable(std::string_view type) {
    std::string_view essence = type.substr(0, type.find(';'));
    return essence == "text/html" || essence == "application/xhtml+xml" ||
           essence == "image/svg+xml" || essence == "text/xml" || essence == "application/xml" ||
           essence == "application/rdf+xml";
}

}  // namespace

std::string AttachmentDisposition(std::string_view fileName) {
    const std::string valid = base::ToValidUtf8(fileName);
    std::string name;
    name.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        name += valid[i];
    }
    std::string out = "attachment; filename=\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\"; filename*=UTF-8''";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (isAttrChar(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace {

// The target's file as the reply: the one opened while resolving it, else
// opened again (and a failure to open it answered).
void serve(http::ResponseWriter& w, const http::Request& r, const Target& target) {
    if (target.file) {
        http::ServeContent(w, r, target.resolved.path, *target.file);
    } else {
        http::ServeFile(w, r, target.resolved.path);
    }
}

}  // namespace

void HandleDownload(const Context& c, http::ResponseWriter& w, http::Request& r) {
    auto target = ResolveTarget(c, w, r, Want::kServedFile, 400, "Invalid file download target");
    if (!target) return;
    const auto& resolved = target->resolved;
    // The name is never inserted raw: a quote or a line feed in it must not
    // end the value or the header.
    w.Header().Set("Content-Disposition", AttachmentDisposition(base::paths::Base(
                                              resolved.path, base::paths::NativeFlavor())));
    serve(w, r, *target);
}

void HandlePreview(const Context& c, http::ResponseWriter& w, http::Request& r) {
    auto target = ResolveTarget(c, w, r, Want::kServedFile, 400, "Invalid preview target");
    if (!target) return;
    const auto& resolved = target->resolved;
    const std::string ext =
        base::ToLowerSimple(base::paths::Ext(resolved.path, base::paths::NativeFlavor()));
    const std::string_view type = http::PreviewType(ext);
    w.Header().Set("Content-Type", std::string(type));
    w.Header().Set("X-Content-Type-Options", "nosniff");
    if (isScriptable(type)) {
        // A shared page opened through its preview link must not run scripts
        // in this site's origin, where the PIN is kept.
        w.Header().Set("Content-Security-Policy", "sandbox");
    }
    serve(w, r, *target);
}

}  // namespace server
