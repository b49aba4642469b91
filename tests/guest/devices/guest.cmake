# Programs that drive the console's devices as games do, one per device test:
# pad polls and a memory-card save (tests/devices/sio_guest_test.cpp), a voice
# played from a sample uploaded by DMA (tests/devices/spu_guest_test.cpp).
set(_irq ${GUEST_COMMON_DIR}/guest_irq.c)
add_guest_program(pad_card KIND rom SOURCES ${GUEST_AREA_DIR}/pad_card.c ${_irq})
add_guest_program(spu_voice KIND rom SOURCES ${GUEST_AREA_DIR}/spu_voice.c ${_irq})
