/* The executable on the disc-boot test disc: proves it runs from RAM where the
 * boot ROM loaded it, with its initialised data intact, and ends the run. Its
 * text carries an 8 KiB table of known words, so the load spans several
 * sectors of one read and every one of them is checked.
 *   values[8]  0x600DF00D
 *   values[9]  the address of main (inside the loaded text)
 *   values[10] the sum of its constant table and initialised data (0x31B)
 *   values[11] the boot ROM's values[0] as found (1: the ROM's report survived)
 *   values[12] table words that hold their value (2,048), values[13] the first
 *              index that does not (2,048 when none)
 * Status 40 when a check failed. */
#include "frontend_guest.h"

#define PATTERN_WORDS 2048u

/* Word i of the table is i * 0x9E3779B1 + 0x5A5A; written out by the assembler. */
extern const u32 k_pattern[PATTERN_WORDS];
__asm__(".section .rodata\n"
        ".balign 4\n"
        ".globl k_pattern\n"
        "k_pattern:\n"
        ".set i, 0\n"
        ".rept 2048\n"
        ".word (i * 0x9E3779B1 + 0x5A5A) & 0xFFFFFFFF\n"
        ".set i, i + 1\n"
        ".endr\n"
        ".previous\n");

static const u32 k_table[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
static volatile u32 s_data[] = {0x100, 0x3F};

int main(void) {
    u32 sum = 0, i, good = 0, first_bad = PATTERN_WORDS;
    for (i = 0; i < sizeof k_table / sizeof k_table[0]; i++) sum += k_table[i];
    sum += s_data[0] + s_data[1];
    for (i = 0; i < PATTERN_WORDS; i++) {
        if (k_pattern[i] == i * 0x9E3779B1u + 0x5A5Au) good++;
        else if (first_bad == PATTERN_WORDS) first_bad = i;
    }
    guest_result(8, 0x600DF00Du);
    guest_result(9, (u32)&main);
    guest_result(10, sum);
    guest_result(11, MAILBOX->values[0]);
    guest_result(12, good);
    guest_result(13, first_bad);
    end_top_level_dispatch(sum == 0x31B && good == PATTERN_WORDS ? 0 : 40);
    return 0;
}
