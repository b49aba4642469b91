add_guest_program(gpu_demo KIND rom SOURCES ${GUEST_AREA_DIR}/gpu_demo.c)
