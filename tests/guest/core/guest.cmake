add_guest_program(boot_readback KIND rom SOURCES ${GUEST_AREA_DIR}/boot_readback.S NOCRT)
