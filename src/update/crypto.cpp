#include "update/crypto.h"

#include <openssl/evp.h>

#include <vector>

#include "install/platform.h"

namespace update {

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool failed = false;  // a libcrypto call failed (out of memory): no digest comes out
    ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// The algorithm, looked up in libcrypto's providers once: EVP_sha256() would look it
// up again at each start, under a lock that every download thread contends for.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->failed = state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, sha256_algorithm(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (!state_->failed && EVP_DigestUpdate(state_->ctx, data, size) != 1) state_->failed = true;
}

Result<std::string> Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = !state_->failed && EVP_DigestFinal_ex(state_->ctx, digest, &length) == 1 && length == 32;
    state_->failed = true;  // spent
    if (!ok) return Error{"SHA-256 could not be computed"};
    return hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Sha256::hex_digest() {
    Result<std::string> digest = finish();
    return digest.ok() ? digest.value() : std::string();
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex_digest();
}

Digest sha256_of(std::string_view bytes) { return Digest::of_hex(sha256_hex(bytes)); }

Done hash_into(const std::string& path, Sha256& sha) {
    constexpr std::size_t BUFFER = 1 << 20;
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return file.error();
    std::vector<char> buffer(BUFFER);
    for (;;) {
        auto got = file.value().read(buffer.data(), buffer.size());
        if (!got.ok()) return got.error();
        if (got.value() == 0) return cv::done();
        sha.update(buffer.data(), got.value());
    }
}

Result<std::string> hash_file(const std::string& path) {
    Sha256 sha;
    if (Done h = hash_into(path, sha); !h.ok()) return h.error();
    return sha.finish();
}

bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    if (key == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace update
