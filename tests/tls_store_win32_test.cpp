// A Windows build without a CA of its own trusts the Windows certificate store.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "expect_ok.h"
#include "https_server.h"
#include "update/http.h"

namespace {

// The demo CA, added to or removed from the current user's trusted roots (the test's
// own Wine prefix).
bool trust_demo_ca(bool trust) {
    std::ifstream file(testing_server::demo_dir() + "/ca.pem");
    std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return false;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
        return false;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (store == nullptr) return false;
    PCCERT_CONTEXT cert = nullptr;
    BOOL done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 size, CERT_STORE_ADD_REPLACE_EXISTING, &cert);
    if (done && !trust) done = CertDeleteCertificateFromStore(cert);  // frees cert
    else if (cert != nullptr) CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    return done != FALSE;
}

TEST(WindowsTrust, ABuildWithoutItsOwnCaTrustsTheSystemStore) {
    testing_server::Server server;
    server.put("/hello", "hello");
    update::Settings settings = testing_server::settings_for(server);
    settings.ca_pem.clear();  // as a release build for a public server
    update::HttpClient before(settings);
    auto unknown = update::get_bytes(before, server.url() + "/hello", 100);
    ASSERT_FALSE(unknown.ok()) << "an unknown CA was trusted";
    EXPECT_EQ(unknown.error().kind, cv::ErrorKind::Unreachable);

    ASSERT_TRUE(trust_demo_ca(true));
    update::HttpClient after(settings);  // fresh connections
    auto known = update::get_bytes(after, server.url() + "/hello", 100);
    EXPECT_TRUE(trust_demo_ca(false));
    ASSERT_OK(known);
    EXPECT_EQ(known.value(), "hello");
}

}  // namespace
