// The values the engine takes from the build and from its constants, in one record,
// so that tools and tests can point it at another site or shorten its waits. The
// defaults are the product's; tests change times and the site, never behaviour.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "install/paths.h"
#include "install/platform.h"
#include "site.h"

namespace update {

using std::chrono::milliseconds;

struct Settings {
    std::string root = install::root();           // the install root, read when the record is made
    std::string platform{install::PLATFORM_KEY};  // "windows" or "linux": the release's lists to use
    std::string site_url{site::SITE_URL};         // "https://" + host; requests go below it
    std::string site_host{site::SITE_HOST};       // named in messages
    std::string release_key{site::RELEASE_KEY};   // standard base64 of the 32-byte Ed25519 key
    std::string ca_pem{site::CA_PEM};             // trusted instead of the system store when not empty
    std::string own_version{site::VERSION};       // compared with the manifest's launcher version
    std::string user_agent = "CorvanthiaLauncher/" + std::string(site::VERSION);
    milliseconds connect_timeout{15'000};   // to establish a connection (TLS included)
    milliseconds response_timeout{30'000};  // for the response headers once the request is sent
    milliseconds stall_timeout{60'000};     // an object body that delivers no byte for this long fails
    std::array<milliseconds, 3> retry_pauses{milliseconds(2'000), milliseconds(4'000), milliseconds(6'000)};
    // A game file that another program holds is tried again for this long before the
    // player is asked to close the game: a virus scanner often holds a new file briefly.
    milliseconds held_file_wait{2'000};
};

}  // namespace update
