/* The executable on the disc-boot test disc: proves it runs from RAM where the
 * boot ROM loaded it, with its initialised data intact, and ends the run.
 *   values[8]  0x600DF00D
 *   values[9]  the address of main (inside the loaded text)
 *   values[10] the sum of its constant table and initialised data (0x31B)
 *   values[11] the boot ROM's values[0] as found (1: the ROM's report survived) */
#include "frontend_guest.h"

static const u32 k_table[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
static volatile u32 s_data[] = {0x100, 0x3F};

int main(void) {
    u32 sum = 0, i;
    for (i = 0; i < sizeof k_table / sizeof k_table[0]; i++) sum += k_table[i];
    sum += s_data[0] + s_data[1];
    guest_result(8, 0x600DF00Du);
    guest_result(9, (u32)&main);
    guest_result(10, sum);
    guest_result(11, MAILBOX->values[0]);
    end_top_level_dispatch(sum == 0x31B ? 0 : 40);
    return 0;
}
