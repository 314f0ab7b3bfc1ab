// SHA-256 and Ed25519 on OpenSSL's libcrypto (which uses the CPU's SHA extensions).
// Each object is used by one thread at a time; the functions may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "update/digits.h"

namespace update {

using cv::Done;
using cv::Error;
using cv::Result;

// An incremental SHA-256 context.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest as 64 lower-case hexadecimal digits, or the failure of libcrypto at
    // any step since the start (out of memory); the context is then spent.
    Result<std::string> finish();
    // finish, with a failure as empty text, which matches no digest.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// SHA-256 of bytes in memory, as 64 lower-case hex digits; empty if libcrypto failed,
// which matches no digest.
std::string sha256_hex(std::string_view bytes);

// The same as a Digest; unknown if libcrypto failed, which equals no digest.
Digest sha256_of(std::string_view bytes);

// Feeds a whole file to sha through one 1 MiB buffer; the system's failure otherwise.
Done hash_into(const std::string& path, Sha256& sha);

// SHA-256 of a file (hash_into a fresh context), as 64 lower-case hex digits.
Result<std::string> hash_file(const std::string& path);

// Whether signature is a valid Ed25519 signature (RFC 8032, no pre-hashing, no
// context) of message under the 32-byte public key. Wrong lengths are just false.
bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace update
