// The command reference in docs/ against the server's command table: the file
// is the table's text, so a command added, renamed or given other arguments
// without the reference made again fails here. Each row must also stay one
// row of the Markdown table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "diag/debug_cmd.h"

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return in ? s.str() : std::string();
}

bool plain_line(const char *text) { return !std::strpbrk(text, "|\n\r`"); }

}  // namespace

TEST(DebugReference, TheCommittedReferenceIsTheTablesText) {
    const std::string committed = file_text(TOLVANE_SOURCE_DIR "/docs/debug-commands.md");
    ASSERT_FALSE(committed.empty()) << "docs/debug-commands.md is missing";
    EXPECT_TRUE(committed == debug_command_reference())
        << "docs/debug-commands.md differs from the command table: copy the build's docs/debug-commands.md "
           "(written at every build by tolvane_debug_reference) over it";
}

TEST(DebugReference, EveryRowSaysWhatItDoesInOneLineAndNamesItsArguments) {
    int rows = 0;
    for (const DebugCommand *c = debug_command_table(); c->name; c++, rows++) {
        ASSERT_NE(c->summary, nullptr) << c->name;
        ASSERT_NE(c->args, nullptr) << c->name;
        EXPECT_GT(std::strlen(c->summary), 8u) << c->name;
        EXPECT_TRUE(plain_line(c->summary)) << c->name << ": " << c->summary;
        // "key, key, ...": each a JSON key the handler reads, none twice.
        std::set<std::string> keys;
        std::string key;
        for (const char *a = c->args;; a++) {
            if (*a == ',' || *a == '\0') {
                if (*c->args) {
                    EXPECT_FALSE(key.empty()) << c->name << ": " << c->args;
                    EXPECT_TRUE(keys.insert(key).second) << c->name << ": " << key << " twice";
                }
                key.clear();
                if (!*a) break;
                if (a[1] == ' ') a++;
                continue;
            }
            EXPECT_TRUE(std::isalnum((unsigned char)*a) || *a == '_') << c->name << ": " << c->args;
            key += *a;
        }
    }
    const std::string ref = debug_command_reference();
    size_t table_rows = 0;
    for (size_t at = 0; (at = ref.find("\n| `", at)) != std::string::npos; ++at) ++table_rows;
    EXPECT_EQ(table_rows, (size_t)rows) << "one reference row a command";
}
