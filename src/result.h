// The one vocabulary for failures, shared by every module. A failure is a value:
// nothing throws across a module boundary.
#pragma once

#include <cstdint>

#include <string>
#include <utility>
#include <variant>

namespace cv {

// What a caller may need to branch on, decided where the failure happens. Everything
// else is told by the text, which is never searched.
enum class ErrorKind {
    Other,
    // The system refused for rights or because another process holds the file
    // (permission denied, sharing violation, a running executable).
    Denied,
    Cancelled,    // the run's cancel flag stopped it
    Unreachable,  // the server: connection, TLS, time-out, an error status, a body over its limit
    BadRelease,   // the release was refused: signature, format, an unreadable list
};

struct Error {
    std::string text;  // one line, for people; never parsed
    ErrorKind kind = ErrorKind::Other;
    std::string path = {};  // the file or folder the system refused, when it named one
    // A server that said "later" (503 or 429 with Retry-After): the seconds it asked for.
    std::uint32_t later = 0;
};

// The text with the file it is about in front, when the system named one:
// "/games/x.part: No space left on device".
inline std::string text_with_path(const Error& error) {
    return error.path.empty() ? error.text : error.path + ": " + error.text;
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// For operations with nothing to return but that can fail.
using Done = Result<std::monostate>;
inline Done done() { return std::monostate{}; }

}  // namespace cv
