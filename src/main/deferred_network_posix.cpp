// libcurl and libcrypto, loaded when the update worker first calls them (see
// deferred_symbol.h): the functions the engine uses, no more. One the engine starts to
// use and this file lacks brings the library back among those loaded at the start, which
// the CTest case Build.LauncherLoadsCurlCryptoAndFontconfigOnDemand reports.
#define CURL_DISABLE_TYPECHECK  // the header would make the variadic calls below macros
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdarg>

#include "main/deferred_symbol.h"

#define CURL_SO "libcurl.so.4"
#define CRYPTO_SO "libcrypto.so.3"

CV_DEFERRED(CURL_SO, CURLcode, curl_global_init, (long flags), (flags))
CV_DEFERRED(CURL_SO, CURL*, curl_easy_init, (void), ())
CV_DEFERRED(CURL_SO, void, curl_easy_reset, (CURL * curl), (curl))
CV_DEFERRED(CURL_SO, CURLcode, curl_easy_perform, (CURL * curl), (curl))
CV_DEFERRED(CURL_SO, void, curl_easy_cleanup, (CURL * curl), (curl))
CV_DEFERRED(CURL_SO, const char*, curl_easy_strerror, (CURLcode code), (code))
CV_DEFERRED(CURL_SO, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
CV_DEFERRED(CURL_SO, void, curl_slist_free_all, (curl_slist * list), (list))
CV_DEFERRED(CURL_SO, CURLSH*, curl_share_init, (void), ())
CV_DEFERRED(CURL_SO, CURLSHcode, curl_share_cleanup, (CURLSH * share), (share))

// The variadic ones take exactly one argument after the option, whose type the option
// tells; it is read as that type and passed on as it came.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto real = CV_REAL(CURL_SO, curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = real(curl, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = real(curl, option, va_arg(args, curl_off_t));
    } else {
        code = real(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real = CV_REAL(CURL_SO, curl_easy_getinfo);
    va_list args;
    va_start(args, info);
    CURLcode code = real(curl, info, va_arg(args, void*));  // always where to put the answer
    va_end(args);
    return code;
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    static const auto real = CV_REAL(CURL_SO, curl_share_setopt);
    va_list args;
    va_start(args, option);
    CURLSHcode code = CURLSHE_OK;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE: code = real(share, option, va_arg(args, int)); break;  // a curl_lock_data
        case CURLSHOPT_LOCKFUNC: code = real(share, option, va_arg(args, curl_lock_function)); break;
        case CURLSHOPT_UNLOCKFUNC: code = real(share, option, va_arg(args, curl_unlock_function)); break;
        default: code = real(share, option, va_arg(args, void*)); break;
    }
    va_end(args);
    return code;
}

CV_DEFERRED(CRYPTO_SO, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
CV_DEFERRED(CRYPTO_SO, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
CV_DEFERRED(CRYPTO_SO, const EVP_MD*, EVP_sha256, (void), ())
CV_DEFERRED(CRYPTO_SO, EVP_MD*, EVP_MD_fetch, (OSSL_LIB_CTX * lib, const char* algorithm, const char* properties),
            (lib, algorithm, properties))
CV_DEFERRED(CRYPTO_SO, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
CV_DEFERRED(CRYPTO_SO, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count), (ctx, data, count))
CV_DEFERRED(CRYPTO_SO, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size),
            (ctx, md, size))
CV_DEFERRED(CRYPTO_SO, EVP_PKEY*, EVP_PKEY_new_raw_public_key,
            (int type, ENGINE* e, const unsigned char* key, size_t length), (type, e, key, length))
CV_DEFERRED(CRYPTO_SO, void, EVP_PKEY_free, (EVP_PKEY * key), (key))
CV_DEFERRED(CRYPTO_SO, int, EVP_DigestVerifyInit,
            (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* key),
            (ctx, pctx, type, e, key))
CV_DEFERRED(CRYPTO_SO, int, EVP_DigestVerify,
            (EVP_MD_CTX * ctx, const unsigned char* signature, size_t signature_length, const unsigned char* data,
             size_t length),
            (ctx, signature, signature_length, data, length))
