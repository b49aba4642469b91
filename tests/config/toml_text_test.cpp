// Texts the TOML library is never given: bytes that are not UTF-8 (it reads past
// its buffer on some of them) and nesting deep enough to overflow its recursion.
// Every reader refuses them with the file, the line and the reason; texts just
// inside the limits, and brackets, dots and stray bytes inside strings and
// comments, still read.
#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "config/config_toml.h"
#include "config_fixture.h"

using namespace TolvaneV4;

namespace {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// "a = " and n nested arrays.
std::string nested_array(int n) { return "a = " + std::string((size_t)n, '[') + std::string((size_t)n, ']') + "\n"; }

// "k0.x = 1, k1.x = 1, ..." (n keys, each one table deep).
std::string dotted_keys_side_by_side(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? ", k" : "k") + std::to_string(i) + ".x = 1";
    return s;
}

}  // namespace

TEST(TomlText, FaultsAndTheLineTheyAreOn) {
    struct Case {
        const char *what;
        std::string text;
        const char *fault;  // the start of the fault, "" for a text that passes
    };
    const Case cases[] = {
        {"plain file", "[video]\nrenderer = \"software\"\n", ""},
        {"UTF-8 text", "name = \"K\xC3\xA4se \xE2\x82\xAC \xF0\x9F\x8E\xAE\"\n", ""},
        {"lone continuation byte in a literal string", "'\x98'", "line 1: not UTF-8 text (byte 0x98 at offset 1)"},
        {"on the third line", "a = 1\nb = 2\nc = \"\xFF\"\n", "line 3: not UTF-8 text (byte 0xFF at offset 17)"},
        {"in a comment", "# caf\xE9\n", "line 1: not UTF-8 text (byte 0xE9"},
        {"overlong slash", "a = \"\xC0\xAF\"", "line 1: not UTF-8 text (byte 0xC0"},
        {"surrogate", "a = \"\xED\xA0\x80\"", "line 1: not UTF-8 text (byte 0xED"},
        {"cut short at the end", "a = 1 # \xE2\x82", "line 1: not UTF-8 text (byte 0xE2"},
        {"64 nested arrays", nested_array(64), ""},
        {"65 nested arrays", nested_array(65), "line 1: nested more than 64 levels deep"},
        {"20,000 nested arrays", nested_array(20000), "line 1: nested more than 64 levels deep"},
        {"65 nested inline tables", "a = " + repeat("{b = ", 65) + "1" + repeat("}", 65), "line 1: nested more"},
        {"deep array on line 4", "x = 1\ny = [\n  1,\n" + nested_array(70), "line 4: nested more"},
        {"dotted key 64 tables deep", "a" + repeat(".a", 64) + " = 1\n", ""},
        {"dotted key 65 tables deep", "a" + repeat(".a", 65) + " = 1\n", "line 1: nested more"},
        {"header 64 tables deep", "[a" + repeat(".a", 63) + "]\n", ""},
        {"header 65 tables deep", "[[a" + repeat(".a", 63) + "]]\n", "line 1: nested more"},
        {"header and key together", "[a" + repeat(".a", 39) + "]\nb" + repeat(".b", 30) + " = 1\n",
         "line 2: nested more"},
        {"100,000-part key", "a" + repeat(".a", 100000) + " = 1\n", "line 1: nested more"},
        {"brackets in strings and comments", "a = \"" + std::string(100, '[') + "\" # " + std::string(100, '{') +
                                                 "\nb = '" + std::string(100, '[') + "'\nc = \"\"\"\n" +
                                                 std::string(100, '[') + "\n\\\"\"\" \"\"\"\n",
         ""},
        {"dots in values", "a = [" + repeat("1.5, ", 100) + "2.5]\nb = { c = 1.25, d = \"x.y.z\" }\n", ""},
        {"dotted keys side by side", "u = { " + dotted_keys_side_by_side(100) + " }\n", ""},
    };
    for (const Case &c : cases) {
        const std::string fault = config_toml_text_fault(c.text);
        if (*c.fault == '\0') {
            EXPECT_EQ(fault, "") << c.what;
            std::istringstream in(c.text);
            EXPECT_NO_THROW(toml::parse(in, "text")) << c.what << ": a text that passes is one the library reads";
        } else {
            EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.what << ": " << fault;
        }
    }
}

// The three-byte literal string and the 20,000-deep array, through each reader.
TEST(TomlText, EveryReaderRefusesWithTheFileLineAndReason) {
    struct Case {
        const char *what;
        std::string text;
        const char *reason;
    };
    const Case cases[] = {
        {"not UTF-8", "'\x98'", "line 1: not UTF-8 text (byte 0x98 at offset 1); the file was not read"},
        {"20,000 deep", nested_array(20000), "line 1: nested more than 64 levels deep"},
    };
    const fs::path dir = config_project_dir();
    for (const Case &c : cases) {
        const fs::path game = write_config(dir, "game.toml", c.text);
        EXPECT_NE(thrown_text([&] { load_game_config(game); }).find(game.string() + ": " + c.reason),
                  std::string::npos)
            << c.what;
        const fs::path options = write_config(dir, "game_options.toml", c.text);
        EXPECT_NE(thrown_text([&] { load_game_options(options); }).find(options.string() + ": " + c.reason),
                  std::string::npos)
            << c.what;
        const fs::path settings = write_config(dir, "settings.toml", c.text);
        EXPECT_TRUE(load_user_settings(settings).load_failed) << c.what;
    }
}
