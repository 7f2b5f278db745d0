#include "http/mux.h"

#include "http/url.h"

namespace http {

void Mux::Handle(std::string path, Handler handler) {
    routes_[std::move(path)] = std::move(handler);
}

void Mux::Fallback(Handler handler) { fallback_ = std::move(handler); }

void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
    if (r.method != "CONNECT") {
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
