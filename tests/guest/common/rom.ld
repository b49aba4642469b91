/* Boot-ROM guest programs: code and constants at the reset vector 0xBFC00000,
 * initialised data copied by the start-up code to RAM at 0x80100000, together
 * with code placed in section .ramtext (it runs from RAM; ROM code calls it
 * through a register, e.g. with __attribute__((long_call))). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
    . = 0xBFC00000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) . = ALIGN(4); }
    _data_lma = .;
    .data 0x80100000 : AT(_data_lma) { _data_start = .; *(.ramtext .ramtext.*) *(.data .data.* .sdata .sdata.*) . = ALIGN(4); _data_end = .; }
    .bss (NOLOAD) : { _bss_start = .; *(.bss .bss.* .sbss .sbss.* COMMON) . = ALIGN(4); _bss_end = .; }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.mdebug*) *(.eh_frame*) }
}
