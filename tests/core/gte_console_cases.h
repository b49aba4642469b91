// GTE cases recorded on a console, as the GTE tests read them: the file the
// build names in TOLVANE_GTE_CASES holds one case a line (the command word,
// the 64 register words written in order after a register file of zeros, '|',
// the 64 words read back after the command; command 0xFFFFFFFF: none).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/psx_types.h"

struct GteConsoleCase {
    int line;
    u32 cmd;
    u32 in[64];   // data 0-31 (MTC2), then control 0-31 (CTC2)
    u32 out[64];  // MFC2 0-31, then CFC2 0-31
};

constexpr u32 GTE_CONSOLE_NO_COMMAND = 0xFFFFFFFFu;

inline const char *gte_console_path() { return TOLVANE_GTE_CASES; }

// Name of register i: data 0-31, control 32-63.
inline const char *gte_register_name(int i) {
    static const char *k_names[64] = {
        "VXY0", "VZ0", "VXY1", "VZ1", "VXY2", "VZ2", "RGBC", "OTZ", "IR0", "IR1", "IR2", "IR3",
        "SXY0", "SXY1", "SXY2", "SXYP", "SZ0", "SZ1", "SZ2", "SZ3", "RGB0", "RGB1", "RGB2", "RES1",
        "MAC0", "MAC1", "MAC2", "MAC3", "IRGB", "ORGB", "LZCS", "LZCR",
        "RT11RT12", "RT13RT21", "RT22RT23", "RT31RT32", "RT33", "TRX", "TRY", "TRZ",
        "L11L12", "L13L21", "L22L23", "L31L32", "L33", "RBK", "GBK", "BBK",
        "LR1LR2", "LR3LG1", "LG2LG3", "LB1LB2", "LB3", "RFC", "GFC", "BFC",
        "OFX", "OFY", "H", "DQA", "DQB", "ZSF3", "ZSF4", "FLAG"};
    return k_names[i & 63];
}

inline const char *gte_command_mnemonic(u32 cmd) {
    if (cmd == GTE_CONSOLE_NO_COMMAND) return "(registers only)";
    switch (cmd & 0x3F) {
    case 0x01: return "RTPS";
    case 0x06: return "NCLIP";
    case 0x0C: return "OP";
    case 0x10: return "DPCS";
    case 0x11: return "INTPL";
    case 0x12: return "MVMVA";
    case 0x13: return "NCDS";
    case 0x14: return "CDP";
    case 0x16: return "NCDT";
    case 0x1B: return "NCCS";
    case 0x1C: return "CC";
    case 0x1E: return "NCS";
    case 0x20: return "NCT";
    case 0x28: return "SQR";
    case 0x29: return "DCPL";
    case 0x2A: return "DPCT";
    case 0x2D: return "AVSZ3";
    case 0x2E: return "AVSZ4";
    case 0x30: return "RTPT";
    case 0x3D: return "GPF";
    case 0x3E: return "GPL";
    case 0x3F: return "NCCT";
    default: return "unassigned";
    }
}

inline bool gte_console_word(std::istringstream &in, u32 &w) {
    std::string tok;
    if (!(in >> tok) || tok.size() != 8) return false;
    char *end = nullptr;
    w = (u32)std::strtoul(tok.c_str(), &end, 16);
    return *end == 0;
}

// Every case of the file; a line that does not parse is a test failure
// naming it. Empty when the file cannot be opened.
inline std::vector<GteConsoleCase> gte_console_cases() {
    const std::string path = gte_console_path();
    std::vector<GteConsoleCase> cases;
    std::ifstream file(path);
    std::string text;
    for (int line = 1; std::getline(file, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream in(text);
        GteConsoleCase c{};
        c.line = line;
        bool ok = gte_console_word(in, c.cmd);
        for (int i = 0; ok && i < 64; ++i) ok = gte_console_word(in, c.in[i]);
        std::string bar;
        ok = ok && (in >> bar) && bar == "|";
        for (int i = 0; ok && i < 64; ++i) ok = gte_console_word(in, c.out[i]);
        if (!ok) {
            ADD_FAILURE() << path << ":" << line << ": not a case line";
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

// The registers that differ from the console's, one line each ("" when none).
inline std::string gte_console_diff(const GteConsoleCase &c, const u32 got[64]) {
    std::string diff;
    for (int i = 0; i < 64; ++i) {
        if (got[i] == c.out[i]) continue;
        char row[80];
        std::snprintf(row, sizeof row, "\n  %-8s got %08x, console %08x", gte_register_name(i), got[i], c.out[i]);
        diff += row;
    }
    return diff;
}

// "case 12 (line 18), command 0x0000c401 RTPS"
inline std::string gte_console_case_name(size_t index, const GteConsoleCase &c) {
    char head[96];
    std::snprintf(head, sizeof head, "case %zu (line %d), command %08x %s", index, c.line, c.cmd,
                  gte_command_mnemonic(c.cmd));
    return head;
}
