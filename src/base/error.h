#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace base {

// An error value: a lower-case message and, when it wraps one, the cause.
// Wrap("invalid path", cause).Message() reads "invalid path: " followed by the
// cause's own message; the cause stays reachable through Cause().
class Error {
   public:
    Error() = default;
    explicit Error(std::string message, std::error_code code = {})
        : message_(std::move(message)), code_(code) {}

    static Error Wrap(std::string context, Error cause) {
        Error e(context + ": " + cause.message_, cause.code_);
        e.cause_ = std::make_shared<Error>(std::move(cause));
        return e;
    }

    // An OS error: the context, ": " and the system's text for `code`.
    static Error System(std::string context, std::error_code code) {
        return Error(context + ": " + code.message(), code);
    }

    // The full text, causes included.
    const std::string& Message() const { return message_; }
    // The wrapped cause, or nullptr.
    const Error* Cause() const { return cause_.get(); }
    // The operating-system error at the root of the chain, if any; it is
    // carried up through Wrap so callers can tell "not found" from "denied".
    std::error_code Code() const { return code_; }

   private:
    std::string message_;
    std::error_code code_;
    std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string context, Error cause) {
    return std::unexpected(Error::Wrap(std::move(context), std::move(cause)));
}

}  // namespace base
