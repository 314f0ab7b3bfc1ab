// keygen and sign: the maker's Ed25519 key and the manifest's signature.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "common.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/base64.h"
#include "update/site_layout.h"

namespace release {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Result<Key> read_private_key(const std::string& path) {
    auto pem = read_file(path);
    if (!pem.ok()) return pem.error();
    BIO* bio = BIO_new_mem_buf(pem.value().data(), static_cast<int>(pem.value().size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Error{path + " holds no Ed25519 private key in PEM form"};
    return key;
}

std::string public_key_base64(EVP_PKEY* key) {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &length);
    return update::base64_encode(std::string_view(reinterpret_cast<char*>(raw), length));
}

}  // namespace

int keygen(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 1) {
        err << "corvanthia-release keygen: needs PRIVATE_KEY_FILE (see --help)\n";
        return 2;
    }
    const std::string& path = args.positional[0];
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return fail(err, "keygen", "OpenSSL could not make an Ed25519 key");
    BIO* bio = BIO_new(BIO_s_mem());
    char* pem = nullptr;
    long pem_size = 0;
    if (bio != nullptr && PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1)
        pem_size = BIO_get_mem_data(bio, &pem);
    std::string text = pem_size > 0 ? std::string(pem, static_cast<std::size_t>(pem_size)) : std::string();
    BIO_free(bio);
    if (text.empty()) return fail(err, "keygen", "OpenSSL could not write the key");
    // Created here, owner-only from the first byte, and never over an existing key.
    auto file = install::open_file(path, install::File::Mode::Private);
    if (!file.ok()) return fail(err, "keygen", naming(path, file.error()).text);
    Done written = file.value().write(text.data(), text.size());
    if (written.ok()) written = file.value().close();
    if (!written.ok()) {
        (void)install::remove_file(path);
        return fail(err, "keygen", naming(path, written.error()).text);
    }
    out << public_key_base64(key.get()) << "\n";
    return 0;
}

int sign(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.positional.size() != 2) {
        err << "corvanthia-release sign: needs SITE_DIR and PRIVATE_KEY_FILE (see --help)\n";
        return 2;
    }
    const std::string manifest_file = install::join(args.positional[0], update::manifest_path(install::SEP));
    auto manifest = read_file(manifest_file);
    if (!manifest.ok()) return fail(err, "sign", cv::text_with_path(manifest.error()));
    auto key = read_private_key(args.positional[1]);
    if (!key.ok()) return fail(err, "sign", cv::text_with_path(key.error()));

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.value().get()) == 1 &&
              EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(manifest.value().data()),
                             manifest.value().size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return fail(err, "sign", "OpenSSL could not sign the manifest");
    std::string text = update::base64_encode(std::string_view(reinterpret_cast<char*>(signature), length)) + "\n";
    if (auto w = write_file_atomically(install::join(args.positional[0], update::signature_path(install::SEP)), text);
        !w.ok())
        return fail(err, "sign", cv::text_with_path(w.error()));
    out << "signed " << manifest_file << " for the key " << public_key_base64(key.value().get()) << "\n";
    return 0;
}

}  // namespace release
