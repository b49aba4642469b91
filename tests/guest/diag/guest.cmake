# A boot ROM that stops on a BREAK after two instructions: the fatal halt of the
# whole program (tests/diag/crash_program_test.cpp).
add_guest_program(break_rom KIND rom SOURCES ${GUEST_AREA_DIR}/break_rom.S NOCRT)
# A main loop that polls I_STAT for each vblank with interrupts off: the record
# buffer's I/O register reads (tests/diag/debug_cmd_frames_test.cpp).
add_guest_program(poll_vblank KIND rom SOURCES ${GUEST_AREA_DIR}/poll_vblank.c)
# A game's executable in small that leaves interrupt, timer, DMA, GPU and I_MASK
# state for the CPU and memory debug commands (tests/diag/debug_cmd_cpu_test.cpp).
add_guest_program(cpu_state KIND exe SOURCES ${GUEST_AREA_DIR}/cpu_state.c ${GUEST_COMMON_DIR}/guest_irq.c)
# The GPU debug commands' game loop (tests/diag/debug_cmd_gpu_test.cpp).
add_guest_program(gpu_diag_scene KIND rom SOURCES ${GUEST_AREA_DIR}/gpu_diag_scene.c ${GUEST_COMMON_DIR}/guest_irq.c)
# A boot ROM that reaches a reserved COP0 word with no exception handler: the
# crash report and exit status of the whole program (tests/diag/crash_program_test.cpp).
add_guest_program(reserved_rom KIND rom SOURCES ${GUEST_AREA_DIR}/reserved_rom.S NOCRT)
