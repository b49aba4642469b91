// Waiting for a started program's debug server: its listening line on the
// program's output, and the line of a program that ended its run and keeps
// the server live (PSX_EXIT_HALT=1).
#pragma once

#include <string>

#include "diag/debug_client.h"
#include "frontend/program_fixture.h"

// Reads p's output until the server says it listens on 127.0.0.1:port (20 s at
// most); the output so far in *out. On false the program has been stopped and
// waited for, and *out tells why.
inline bool wait_listening(program_test::RunningProgram &p, int port, std::string *out) {
    const std::string line = "tolvane: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
    *out = dbg_client::read_until(p.output_fd, line, 20000);
    if (out->find(line) != std::string::npos) return true;
    program_test::kill_tolvane(p);
    program_test::wait_tolvane(p);
    return false;
}

// Reads on until the program says its run ended and the server stays live
// (300 s at most: a sanitizer build on a busy machine needs minutes for the
// demo); the output is appended to *out. On false the program has been
// stopped and waited for.
inline bool wait_halted(program_test::RunningProgram &p, std::string *out) {
    const std::string halted = "TCP debug server stays live";
    *out += dbg_client::read_until(p.output_fd, halted, 300000);
    if (out->find(halted) != std::string::npos) return true;
    program_test::kill_tolvane(p);
    program_test::wait_tolvane(p);
    return false;
}
