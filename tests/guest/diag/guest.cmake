# A boot ROM that stops on a BREAK after two instructions: the fatal halt of the
# whole program (tests/diag/crash_program_test.cpp).
add_guest_program(break_rom KIND rom SOURCES ${GUEST_AREA_DIR}/break_rom.S NOCRT)
# The GPU debug commands' game loop (tests/diag/debug_cmd_gpu_test.cpp).
add_guest_program(gpu_diag_scene KIND rom SOURCES ${GUEST_AREA_DIR}/gpu_diag_scene.c ${GUEST_COMMON_DIR}/guest_irq.c)
