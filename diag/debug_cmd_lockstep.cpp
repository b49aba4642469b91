// The lockstep commands: set the frame window and the record-only switch of
// the block compare ("lockstep") or the function compare ("lockstep_func") and
// report it. "lo", "hi" and "record_only" default to -1: a non-negative
// "record_only" stores the switch, and "lo" and "hi" both non-negative store
// the window; the reply carries the compare's report. Emulation thread,
// inside a poll.
#include "diag/debug_cmd.h"
#include "exec/lockstep.h"

namespace {

struct LockstepCompare {
    const char *key;
    int report_size;
    void (*set_record_only)(int);
    void (*set_window)(int, int);
    int (*report)(char *, size_t);
};

const LockstepCompare k_block = {"lockstep", 4096, ls_set_record_only, ls_set_window, ls_get_diverge_json};
const LockstepCompare k_function = {"lockstep_func", 8192, ls_func_set_record_only, ls_func_set_window,
                                    ls_get_func_json};

void lockstep_command(int id, const char *line, const LockstepCompare &c) {
    const int lo = json_get_int(line, "lo", -1);
    const int hi = json_get_int(line, "hi", -1);
    const int record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) c.set_record_only(record_only);
    if (lo >= 0 && hi >= 0) c.set_window(lo, hi);
    debug_reply_json_value(
        id, c.key, c.report_size,
        [](char *buf, int size, void *user) {
            return static_cast<const LockstepCompare *>(user)->report(buf, (size_t)size);
        },
        const_cast<LockstepCompare *>(&c));
}

}  // namespace

void cmd_lockstep(int id, const char *line) { lockstep_command(id, line, k_block); }
void cmd_lockstep_func(int id, const char *line) { lockstep_command(id, line, k_function); }
