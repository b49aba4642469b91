# Programs that drive the console's devices as games do, one per device test:
# pad polls and a memory-card save (tests/devices/sio_guest_test.cpp), a voice
# played from a sample uploaded by DMA and sound RAM uploads that wait on the
# status register (tests/devices/spu_guest_test.cpp), CD audio started with Play
# (tests/devices/disc_table_test.cpp).
set(_irq ${GUEST_COMMON_DIR}/guest_irq.c)
add_guest_program(pad_card KIND rom SOURCES ${GUEST_AREA_DIR}/pad_card.c ${_irq})
add_guest_program(spu_voice KIND rom SOURCES ${GUEST_AREA_DIR}/spu_voice.c ${_irq})
add_guest_program(spu_status KIND rom SOURCES ${GUEST_AREA_DIR}/spu_status.c)
add_guest_program(disc_play KIND rom SOURCES ${GUEST_AREA_DIR}/disc_play.c ${GUEST_AREA_DIR}/../frontend/cdrom_io.c
                  DEPENDS ${GUEST_AREA_DIR}/../frontend/cdrom_io.h ${GUEST_AREA_DIR}/../frontend/frontend_guest.h)
