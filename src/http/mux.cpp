/*
 * Routes each request. Handle and Fallback fill the table before serving; ServeHTTP redirects a
 * non-canonical path, then tries the exact path, then the path cut after its last slash, then the
 * fallback, then a 404.
 */
#include "http/mux.h"

#include <algorithm>

#include "http/url.h"

namespace http {

void Mux::Handle(std::string path, Handler handler) {
    routes_[std::move(path)] = std::move(handler);
}

void Mux::Fallback(Handler handler) { fallback_ = std::move(handler); }

namespace {

// True when CleanPath leaves `path` as it is, found without building it.
bool isClean(std::string_view path) {
    if (!path.starts_with('/')) return false;
    // Walks the elements after each slash, up to and including the last; an empty element is
    // allowed only at the end, so "/a/" is clean and "/a//b" is not.
    for (std::size_t i = 1; i <= path.size();) {
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string_view elem = path.substr(i, slash - i);
        if ((elem.empty() && slash != path.size()) || elem == "." || elem == "..") return false;
        i = slash + 1;
    }
    return true;
}

}  // namespace

void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
    if (r.method != "CONNECT" && !isClean(r.path)) {
        std::string clean = CleanPath(r.path);
        if (clean != r.path) {
            std::string location = EscapePath(clean);
            if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
            Redirect(w, r, location, 301);
            return;
        }
    }
    auto it = routes_.find(r.path);
    if (it == routes_.end()) {
        // Cuts after the last slash: "/a/b" looks up "/a/", while "/a/b/c" looks up "/a/b/", so
        // "/a/" never matches it.
        it = routes_.find(std::string_view(r.path).substr(0, r.path.rfind('/') + 1));
    }
    if (it != routes_.end()) {
        it->second(w, r);
    } else if (fallback_) {
        fallback_(w, r);
    } else {
        Error(w, 404, "404 page not found");
    }
}

}  // namespace http
