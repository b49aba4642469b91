// Environment switches.
#include "core/env_switch.h"

#include <cstdlib>

int env_switch(const char *name, int default_on) {
    const char *v = std::getenv(name);
    // An empty value keeps the switch on, since its first character is the terminator, not '0'.
    if (default_on) return !(v && v[0] == '0');
    return v && v[0] && v[0] != '0';
}

int env_switch_one(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] == '1';
}

long env_long(const char *name, long fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    // Base 0 reads "0x10" as 16 and "010" as 8; trailing text is ignored, so "12ab" gives 12.
    long n = std::strtol(v, &end, 0);
    return (end && end != v) ? n : fallback;
}
