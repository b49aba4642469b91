/* GTE cases run by guest code: the host places a list of cases in RAM; for
 * each one the program clears every GTE register, writes the case's inputs in
 * order (control registers with CTC2, data registers with MTC2 or LWC2), runs
 * the case's command and reads every register back (MFC2, CFC2, and the data
 * registers once more with SWC2). Then it times COP2 sequences with root
 * counter 2 (gte_cop2_ops.S), each run twice, keeping the second run.
 *
 * Case list at CASES: the number of cases, then per case the command word
 * (bits 0-24; 0xFFFFFFFF: no command, the registers are read back as
 * written), the number of writes and that many (key, value) pairs; key bit
 * 31 = control register, bit 30 = write with LWC2, bits 0-4 = register.
 * Results at RESULTS, 96 words per case: 32 MFC2, 32 CFC2, 32 SWC2 words.
 * Mailbox: values[0] cases run; values[1..] the timed sequences' cycle counts
 * in the order of k_timed. Status 1: a case list longer than the result area. */
#include "guest.h"

#define CASES ((const volatile u32 *)0x80180000u)
#define RESULTS ((volatile u32 *)0x801A0000u)
#define MAX_CASES 64
#define KEY_CTRL 0x80000000u
#define KEY_LWC2 0x40000000u
#define NO_COMMAND 0xFFFFFFFFu
#define T2_MODE MMIO32(0x1F801124u)

void gte_put_data(u32 reg, u32 value);
void gte_put_ctrl(u32 reg, u32 value);
void gte_load_data(u32 reg, const volatile u32 *word);
void gte_store_data(u32 reg, volatile u32 *word);
u32 gte_get_data(u32 reg);
u32 gte_get_ctrl(u32 reg);
extern u32 gte_cmd_stub[];

typedef u32 (*TimedFn)(void);
u32 t_rtps_0(void), t_rtps_6(void), t_rtps_12(void), t_rtps_13(void), t_rtps_14(void), t_rtps_20(void),
    t_rtps_40(void), t_rtpt_0(void), t_rtpt_40(void), t_ncds_flag_0(void), t_ncds_flag_40(void),
    t_rtpt_nclip_0(void);
static const TimedFn k_timed[] = {
    t_rtps_0,  t_rtps_6,      t_rtps_12,      t_rtps_13,      t_rtps_14, t_rtps_20, t_rtps_40,
    t_rtpt_0,  t_rtpt_40,     t_ncds_flag_0,  t_ncds_flag_40, t_rtpt_nclip_0,
};

static volatile u32 s_word;

static void run_command(u32 cmd) {
    gte_cmd_stub[2] = 0x4A000000u | (cmd & 0x01FFFFFFu);
    ((void (*)(void))((u32)gte_cmd_stub | 0xA0000000u))();
}

static void run_case(const volatile u32 **in, volatile u32 *out) {
    const volatile u32 *p = *in;
    const u32 cmd = *p++, writes = *p++;
    for (u32 r = 0; r < 32; ++r) {
        gte_put_ctrl(r, 0);
        gte_put_data(r, 0);
    }
    for (u32 i = 0; i < writes; ++i) {
        const u32 key = *p++, value = *p++;
        if (key & KEY_CTRL) {
            gte_put_ctrl(key & 31, value);
        } else if (key & KEY_LWC2) {
            s_word = value;
            gte_load_data(key & 31, &s_word);
        } else {
            gte_put_data(key & 31, value);
        }
    }
    if (cmd != NO_COMMAND) run_command(cmd);
    for (u32 r = 0; r < 32; ++r) {
        out[r] = gte_get_data(r);
        out[32 + r] = gte_get_ctrl(r);
        gte_store_data(r, &out[64 + r]);
    }
    *in = p;
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr | 0x40000000u)); /* COP2 usable */

    const u32 n = CASES[0];
    if (n > MAX_CASES) return 1;
    const volatile u32 *in = CASES + 1;
    for (u32 c = 0; c < n; ++c) run_case(&in, RESULTS + 96 * c);
    guest_result(0, n);

    T2_MODE = 0; /* system clock, free running */
    for (u32 i = 0; i < sizeof k_timed / sizeof k_timed[0]; ++i) {
        k_timed[i]();
        guest_result(1 + i, k_timed[i]());
    }
    return 0;
}
