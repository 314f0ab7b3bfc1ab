// The launcher's own program loads some of the system's libraries when it first calls
// them rather than when it starts: libcurl and libcrypto serve the update worker only,
// fontconfig the side thread that builds the fonts, and the dynamic loader would map
// them and their dozens of dependencies (gnutls, krb5, ldap, ...) before main(), on the
// way to the first frame, and every library loaded later (the OpenGL driver) would
// search them for its symbols. The deferred_*_posix.cpp files define those libraries'
// functions in the launcher (and only there: the tests link the libraries themselves),
// each passing its call on to the library's own function. POSIX only: Windows links
// them statically. Any thread.
#pragma once

namespace launcher {

// The function name of the library soname (e.g. "libcurl.so.4"), which is loaded on
// the first call for it; never null. A library or a function the system does not have
// ends the program with a line on standard error, as the loader would have at its start.
void* deferred_symbol(const char* soname, const char* name);

}  // namespace launcher

// The library SONAME's own function NAME, typed as its header declares it.
#define CV_REAL(SONAME, NAME) reinterpret_cast<decltype(&NAME)>(launcher::deferred_symbol(SONAME, #NAME))

// Defines the function NAME of the library SONAME, as its header declares it, taking
// PARAMS and passing ARGS on to the library's own.
#define CV_DEFERRED(SONAME, RET, NAME, PARAMS, ARGS)    \
    extern "C" RET NAME PARAMS {                        \
        static const auto real = CV_REAL(SONAME, NAME); \
        return real ARGS;                               \
    }
