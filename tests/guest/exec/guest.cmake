add_guest_program(interp_rom KIND rom SOURCES ${GUEST_AREA_DIR}/interp_main.c ${GUEST_AREA_DIR}/interp_ops.S)
add_guest_program(interp_bench_rom KIND rom SOURCES ${GUEST_AREA_DIR}/interp_bench.c)
add_guest_program(poll_bench_rom KIND rom SOURCES ${GUEST_AREA_DIR}/poll_bench.c)
add_guest_program(store_bench_rom KIND rom SOURCES ${GUEST_AREA_DIR}/store_bench.c)
