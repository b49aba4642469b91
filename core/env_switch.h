// Run-time switches from the environment. Each caller caches the result (as a
// rule in a static that starts at -1, meaning not yet read).
#pragma once

// A switch that is off by default is on only for a set, non-empty value whose
// first character is not '0'; one that is on by default is off only for a value
// whose first character is '0'.
int env_switch(const char *name, int default_on);

// Off by default, on only when the value's first character is '1'.
int env_switch_one(const char *name);

// An integer value, or fallback when unset, empty or not a number.
long env_long(const char *name, long fallback);
