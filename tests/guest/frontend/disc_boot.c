/* Disc boot ROM: boots a disc the way the console's BIOS does, reduced to the
 * steps that matter here: Init, GetID (a licensed data disc) and double speed,
 * SYSTEM.CNF's BOOT line, the PS-X EXE's header, its text read into RAM at its
 * load address (SetLoc, ReadN, each sector's data-ready acknowledged and taken
 * by DMA channel 3), and a jump to its entry point with the stack it asks for.
 * The EXE reports on its own.
 *   values[0] 1 once the drive answered Init's second response
 *   values[1] the boot executable's lba, values[2] its size
 *   values[3] load address, values[4] text size, values[5] entry point
 *   values[6] GetID's second response, bytes 0-3 (little-endian)
 *   values[7] bytes 4-7: the licence string ("SCEA", "SCEE" or "SCEI")
 *   values[16] FNV-1a hash of the text as loaded, values[17] of SYSTEM.CNF
 * Failure status (the ROM ends without jumping): 20 Init, 21 SetMode, 22 no
 * SYSTEM.CNF, 23 its read, 24 no BOOT line, 25 no executable, 26 its header,
 * 27 not a PS-X EXE, 28 text read, 30 GetID did not answer as for a licensed
 * data disc. */
#include "cdrom_io.h"

static u8 s_buf[CD_SECTOR] __attribute__((aligned(4)));

static u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static u32 fnv1a(const u8 *p, u32 n) {
    u32 h = 2166136261u;
    while (n--) {
        h ^= *p++;
        h *= 16777619u;
    }
    return h;
}

/* GetID: INT3, then INT2 with [stat, 0x00, 0x20, 0x00, 'S', 'C', 'E', region]. */
static int check_id(void) {
    u8 id[8];
    if (cd_command(0x1A, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) return 1;
    if (cd_last_response(id, 8) != 8) return 1;
    guest_result(6, le32(id));
    guest_result(7, le32(id + 4));
    if (id[1] != 0x00 || id[2] != 0x20 || id[3] != 0x00) return 1;
    return memcmp(id + 4, "SCE", 3) != 0;
}

int main(void) {
    u8 mode = 0x80; /* double speed, 2,048-byte sectors */
    u32 lba, size, t_addr, t_size, pc0, s_addr, s_size;
    char name[32];
    void (*entry)(void);

    cd_init_port();
    if (cd_command(0x0A, 0, 0, 0) != CD_INT3 || cd_second_response() != CD_INT2) end_top_level_dispatch(20);
    guest_result(0, 1);
    if (check_id()) end_top_level_dispatch(30);
    if (cd_command(0x0E, &mode, 1, 0) != CD_INT3) end_top_level_dispatch(21);

    if (iso_find_root_file("SYSTEM.CNF", &lba, &size)) end_top_level_dispatch(22);
    if (cd_read(lba, 1, s_buf)) end_top_level_dispatch(23);
    guest_result(17, fnv1a(s_buf, size < CD_SECTOR ? size : CD_SECTOR));
    if (boot_name_from_cnf((const char *)s_buf, size < CD_SECTOR ? size : CD_SECTOR, name, sizeof name))
        end_top_level_dispatch(24);
    if (iso_find_root_file(name, &lba, &size)) end_top_level_dispatch(25);
    guest_result(1, lba);
    guest_result(2, size);

    if (cd_read(lba, 1, s_buf)) end_top_level_dispatch(26);
    if (memcmp(s_buf, "PS-X EXE", 8)) end_top_level_dispatch(27);
    pc0 = le32(s_buf + 0x10);
    t_addr = le32(s_buf + 0x18);
    t_size = le32(s_buf + 0x1C);
    s_addr = le32(s_buf + 0x30);
    s_size = le32(s_buf + 0x34);
    guest_result(3, t_addr);
    guest_result(4, t_size);
    guest_result(5, pc0);
    if (cd_read(lba + 1, (t_size + CD_SECTOR - 1) / CD_SECTOR, (void *)t_addr)) end_top_level_dispatch(28);
    guest_result(16, fnv1a((const u8 *)t_addr, t_size));

    if (s_addr) {
        u32 sp = s_addr + s_size;
        __asm__ volatile("move $sp, %0" : : "r"(sp));
    }
    entry = (void (*)(void))pc0;
    entry();
    end_top_level_dispatch(29); /* the executable came back */
    return 0;
}
