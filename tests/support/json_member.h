// The number a JSON member holds, for tests that read a module's statistics
// text ("key":123 members without braces or inside an object).
#pragma once

#include <string>

// The number after "key": in text; -1 when the member is absent.
inline long long json_member_number(const std::string &text, const char *key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = text.find(k);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + k.size()));
}
