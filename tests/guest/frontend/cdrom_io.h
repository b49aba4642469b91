/* A polling CD-ROM driver for boot-ROM fixtures: commands with their first and
 * second responses, sector reads through DMA channel 3, and the ISO 9660 lookups
 * a BIOS does to boot a disc. Interrupts stay masked at the CPU: completion is
 * seen in I_STAT bit 2 and acknowledged at the controller and in I_STAT. */
#ifndef TOLVANE_CDROM_IO_H
#define TOLVANE_CDROM_IO_H

#include "frontend_guest.h"

#define CD_SECTOR 2048u

/* Interrupt types. */
#define CD_INT1 1 /* data ready */
#define CD_INT2 2 /* second response */
#define CD_INT3 3 /* first response */

void cd_init_port(void);
/* Runs a command: returns the first response's type (0 on timeout); stray
 * data-ready interrupts on the way are acknowledged and skipped. The first
 * response byte goes to *status when status is not null. */
int cd_command(u8 cmd, const u8 *params, int count, u8 *status);
/* Waits for the second response of the last command; its type, or 0. */
int cd_second_response(void);
/* The bytes of the last response other than a data-ready one (at most cap
 * copied to out); their number. */
int cd_last_response(u8 *out, int cap);
/* Reads count 2,048-byte sectors from lba into dst (word-aligned RAM); 0 on
 * success, else a failure code. */
int cd_read(u32 lba, u32 count, void *dst);

/* ISO 9660: the entry of a root-directory file (name compared without its
 * version, in any case); 0 when found. */
int iso_find_root_file(const char *name, u32 *lba, u32 *size);
/* The executable SYSTEM.CNF names after "cdrom:" (separators skipped, up to
 * ';' or white space); 0 when found. */
int boot_name_from_cnf(const char *text, u32 len, char *out, u32 cap);

#endif
