#include "main/deferred_symbol.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace launcher {
namespace {

[[noreturn]] void cannot_load(const char* what) {
    const char* why = dlerror();
    std::fprintf(stderr, "corvanthia-launcher: %s cannot be loaded: %s\n", what,
                 why != nullptr ? why : "unknown error");
    std::fflush(stderr);
    _exit(127);  // what the loader does for a library missing at the start
}

}  // namespace

void* deferred_symbol(const char* soname, const char* name) {
    // Local: the libraries loaded after this one (the driver's) need not search it.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) cannot_load(soname);
    // The handle stays open for the life of the process; a second dlopen only counts up.
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) cannot_load(name);
    return symbol;
}

}  // namespace launcher
