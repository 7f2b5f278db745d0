#pragma once

// Exact-path routing.

#include <map>
#include <string>

#include "http/http.h"

namespace http {

// Dispatches by the decoded request path: each registered path matches only
// itself (no trailing-slash variants), except that one ending in "/" also
// matches every name directly below it ("/a/" matches "/a/b", not "/a/b/c");
// everything else goes to
// the fallback (404 "404 page not found" when none is set). A path that is not
// in canonical form is answered 301 to its cleaned form, query kept, before
// any route is consulted. Configure before serving; ServeHTTP is then safe to
// call from many threads.
class Mux {
 public:
    void Handle(std::string path, Handler handler);
    void Fallback(Handler handler);
    void ServeHTTP(ResponseWriter& w, Request& r) const;

 private:
    std::map<std::string, Handler, std::less<>> routes_;
    Handler fallback_;
};

}  // namespace http
