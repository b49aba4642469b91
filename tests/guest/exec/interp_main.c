/* Boot-ROM fixture for the interpreter: runs the instruction-class checks of
 * interp_ops.S from ROM, then copies a routine into RAM and calls it there (and
 * back into ROM from it). Results land in the mailbox at the offsets below. */
#include "guest.h"

void t_alu(u32 *out);
void t_branch(u32 *out);
void t_mem(u32 *out, u32 *scratch);
void t_muldiv(u32 *out);
void t_cop0(u32 *out);
void t_gte(u32 *out, u32 *scratch);
void t_syscall(u32 *out);
extern const char ram_code_begin[], ram_code_end[], ram_sum[], ram_call[];

#define RAM_CODE 0x80080000u

typedef u32 (*UnaryFn)(u32);
typedef u32 (*CallFn)(u32, UnaryFn);

static u32 scratch[16];

static u32 twice(u32 x) { return x * 2; }

int main(void) {
    u32 *v = (u32 *)MAILBOX->values;
    t_alu(v + 0);
    t_branch(v + 32);
    t_mem(v + 48, scratch);
    t_muldiv(v + 88);
    t_cop0(v + 112);
    t_gte(v + 120, scratch);
    t_syscall(v + 128);

    u32 size = (u32)(ram_code_end - ram_code_begin);
    memcpy((void *)RAM_CODE, ram_code_begin, size);
    UnaryFn sum = (UnaryFn)(RAM_CODE + (u32)(ram_sum - ram_code_begin));
    CallFn call = (CallFn)(RAM_CODE + (u32)(ram_call - ram_code_begin));
    v[136] = sum(100);
    v[137] = call(21, twice);
    MAILBOX->count = 138;
    return 0;
}
