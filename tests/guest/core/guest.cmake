add_guest_program(boot_readback KIND rom SOURCES ${GUEST_AREA_DIR}/boot_readback.S NOCRT)
add_guest_program(irq_kernel KIND rom SOURCES ${GUEST_AREA_DIR}/irq_kernel.S NOCRT)
add_guest_program(guest_threads KIND rom SOURCES ${GUEST_AREA_DIR}/guest_threads.S NOCRT)
# A main loop counting frames and root-counter interrupts while it changes RAM,
# DMA and GPU state (tests/core/savestate_guest_test.cpp).
add_guest_program(frame_counter KIND rom SOURCES ${GUEST_AREA_DIR}/frame_counter.c ${GUEST_COMMON_DIR}/guest_irq.c)
add_guest_program(gte_cop2 KIND rom SOURCES ${GUEST_AREA_DIR}/gte_cop2.c ${GUEST_AREA_DIR}/gte_cop2_ops.S)
# CPU corner cases: SYSCALL in delay slots, every REGIMM rt, Cause; and an
# exception vector installed as j or lui/ori/jr (tests/core/cpu_guest_test.cpp).
add_guest_program(cpu_exceptions KIND rom SOURCES ${GUEST_AREA_DIR}/cpu_exceptions.S)
add_guest_program(vector_stub KIND rom SOURCES ${GUEST_AREA_DIR}/vector_stub.c ${GUEST_COMMON_DIR}/guest_irq.c)
# Root counters on the dot clock and the blanks (tests/core/timers_guest_test.cpp).
add_guest_program(root_counters KIND rom SOURCES ${GUEST_AREA_DIR}/root_counters.c)
# DMA channel 4 started by CHCR before DPCR enables it (tests/core/dma_guest_test.cpp).
add_guest_program(dma_dpcr KIND rom SOURCES ${GUEST_AREA_DIR}/dma_dpcr.c)
# A movie player's MDEC loop, saved and loaded mid-decode (tests/core/savestate_mdec_guest_test.cpp).
add_guest_program(mdec_movie KIND rom SOURCES ${GUEST_AREA_DIR}/mdec_movie.c ${GUEST_COMMON_DIR}/guest_irq.c)
# Reserved instructions, unusable coprocessors and instruction fetches from the
# scratchpad and I/O space, each taken by the guest's handler (tests/core/cpu_guest_test.cpp).
add_guest_program(cpu_faults KIND rom SOURCES ${GUEST_AREA_DIR}/cpu_faults.S)
# Loops of loads from each region timed on root counter 2 (tests/core/access_time_guest_test.cpp).
add_guest_program(access_time KIND rom SOURCES ${GUEST_AREA_DIR}/access_time.c ${GUEST_AREA_DIR}/access_time.S)
