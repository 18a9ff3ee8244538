// Preloaded into dalmora-cli: a process killed (SIGKILL) at the very moment it
// would rename a file whose name ends in $DALMORA_KILL_AT_RENAME over the
// old one, after the new file was written in full. Every other rename goes
// through.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <signal.h>

extern "C" int rename(const char* from, const char* to) {
    const char* suffix = std::getenv("DALMORA_KILL_AT_RENAME");
    const std::size_t length = suffix != nullptr ? std::strlen(suffix) : 0;
    const std::size_t toLength = std::strlen(to);
    if (length > 0 && toLength >= length && std::strcmp(to + toLength - length, suffix) == 0)
        ::raise(SIGKILL);
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}
