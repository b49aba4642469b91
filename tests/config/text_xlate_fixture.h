// Test-side helpers for the text patches: a project directory with a
// translations folder, the module and the machine reset around each test, guest
// RAM poked and peeked, the dispatch hook called over one context, the load line
// as the module prints it, and a strict JSON syntax check for its reports.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/text_xlate.h"
#include "config_fixture.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "support/guest_fixture.h"

using Bytes = std::vector<u8>;

inline constexpr u32 k_stack = 0x801FFF00u;    // sp of the test context
inline constexpr u32 k_scratch = 0x801FF600u;  // (sp - 2304) & ~7

class TextXlateTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_env();
        test_machine_reset();
        text_xlate_reset_for_tests();
        dir_ = config_project_dir();
        ram_ = memory_get_ram_ptr();
        psx_cpu_state_init(&ctx_);
        ctx_.gpr[29] = k_stack;
        ctx_.gpr[31] = 0x80012345u;
    }
    void TearDown() override {
        clear_env();
        text_xlate_reset_for_tests();
        dirty_ram_reset_for_tests();
    }
    static void clear_env() {
        for (const char *v : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"}) unsetenv(v);
    }

    void translation(const std::string &name, const std::string &text) {
        write_config(dir_, "translations/" + name, text);
    }
    fs::path translations() const { return dir_ / "translations"; }
    // text_xlate_init over this test's directory; returns what it wrote to stderr.
    std::string init(const char *language = "en") {
        testing::internal::CaptureStderr();
        text_xlate_init(dir_.string().c_str(), language);
        return testing::internal::GetCapturedStderr();
    }
    std::string set_language(const char *language) {
        testing::internal::CaptureStderr();
        text_xlate_set_language(language);
        return testing::internal::GetCapturedStderr();
    }
    std::string load_line(size_t entries, size_t labels, size_t vram, size_t msgs, size_t files, const char *lang,
                          bool apply) const {
        char line[1024];
        std::snprintf(line, sizeof line,
                      "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                      "file(s) in %s (lang=%s apply=%s)\n",
                      entries, labels, vram, msgs, files, translations().string().c_str(), lang, apply ? "on" : "off");
        return line;
    }

    void poke(u32 addr, const Bytes &bytes) {
        for (size_t i = 0; i < bytes.size(); i++) ram_[(addr + i) & 0x1FFFFF] = bytes[i];
    }
    Bytes peek(u32 addr, size_t n) const {
        Bytes out(n);
        for (size_t i = 0; i < n; i++) out[i] = ram_[(addr + i) & 0x1FFFFF];
        return out;
    }
    // One dispatch with a0 = a0; returns a0 afterwards.
    u32 dispatch(u32 a0, u32 target = 0x80020000u) {
        ctx_.gpr[4] = a0;
        text_xlate_on_dispatch(&ctx_, target);
        return ctx_.gpr[4];
    }
    // Enough dispatches with empty registers to reach the next periodic pass.
    void run_passes() {
        const u32 saved[4] = {ctx_.gpr[4], ctx_.gpr[5], ctx_.gpr[6], ctx_.gpr[7]};
        for (int r = 4; r <= 7; r++) ctx_.gpr[r] = 0;
        for (int i = 0; i < 512; i++) text_xlate_on_dispatch(&ctx_, 0x80020000u);
        for (int r = 4; r <= 7; r++) ctx_.gpr[r] = saved[r - 4];
    }
    // A fresh load of `file` alone, then one periodic pass over RAM that holds src
    // at addr followed by EE bytes (16 bytes in all).
    void patch_once(const std::string &file, u32 addr, const Bytes &src) {
        text_xlate_reset_for_tests();
        translation("main.toml", file);
        init();
        poke(addr, Bytes(16, 0xEE));
        poke(addr, src);
        run_passes();
    }
    static std::string report(const char *command, int size = 1 << 20) {
        std::string buf((size_t)size, '\0');
        const int n = text_xlate_debug_json(command, buf.data(), size);
        buf.resize((size_t)n);
        return buf;
    }

    fs::path dir_;
    u8 *ram_ = nullptr;
    CPUState ctx_{};
};

inline std::string hex_text(const Bytes &b) {
    std::string s;
    char t[4];
    for (u8 v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        s += t;
    }
    return s;
}

// Strict JSON syntax: one value, nothing after it, no raw control characters in
// strings, only the escapes JSON allows.
class JsonCheck {
public:
    static bool valid(const std::string &text) {
        JsonCheck c{text};
        c.ws();
        if (!c.value()) return false;
        c.ws();
        return c.i_ == text.size();
    }

private:
    explicit JsonCheck(const std::string &t) : t_(t) {}
    bool more() const { return i_ < t_.size(); }
    char peek() const { return more() ? t_[i_] : '\0'; }
    void ws() {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) i_++;
    }
    bool lit(const char *w) {
        const std::string s = w;
        if (t_.compare(i_, s.size(), s) != 0) return false;
        i_ += s.size();
        return true;
    }
    bool string() {
        if (peek() != '"') return false;
        i_++;
        while (more()) {
            const unsigned char c = (unsigned char)t_[i_++];
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!more()) return false;
            const char e = t_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; k++)
                    if (!more() || !std::isxdigit((unsigned char)t_[i_++])) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
        return false;
    }
    bool number() {
        const size_t start = i_;
        if (peek() == '-') i_++;
        while (more() && (std::isdigit((unsigned char)peek()) || std::strchr(".eE+-", peek()))) i_++;
        return i_ > start && std::isdigit((unsigned char)t_[i_ - 1]);
    }
    template <class Item>
    bool list(char close, Item item) {
        i_++;
        ws();
        if (peek() == close) {
            i_++;
            return true;
        }
        for (;;) {
            ws();
            if (!item()) return false;
            ws();
            if (peek() == ',') {
                i_++;
                continue;
            }
            if (peek() != close) return false;
            i_++;
            return true;
        }
    }
    bool value() {
        switch (peek()) {
        case '{':
            return list('}', [&] {
                if (!string()) return false;
                ws();
                if (peek() != ':') return false;
                i_++;
                ws();
                return value();
            });
        case '[': return list(']', [&] { return value(); });
        case '"': return string();
        case 't': return lit("true");
        case 'f': return lit("false");
        case 'n': return lit("null");
        default: return number();
        }
    }
    const std::string &t_;
    size_t i_ = 0;
};
