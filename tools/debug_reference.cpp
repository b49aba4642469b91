// Writes the debug server's command reference (Markdown, made from its command
// table) to the file named by the one argument. Run by the build.
#include <cstdio>
#include <string>

#include "diag/debug_cmd.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvane_debug_reference OUTPUT.md\n");
        return 2;
    }
    const std::string text = debug_command_reference();
    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "tolvane_debug_reference: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
