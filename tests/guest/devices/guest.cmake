# Programs that drive the console's devices as games do, one per device test:
# pad polls and a memory-card save (tests/devices/sio_guest_test.cpp).
set(_irq ${GUEST_COMMON_DIR}/guest_irq.c)
add_guest_program(pad_card KIND rom SOURCES ${GUEST_AREA_DIR}/pad_card.c ${_irq})
