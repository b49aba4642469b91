add_guest_program(gpu_demo KIND rom SOURCES ${GUEST_AREA_DIR}/gpu_demo.c)
add_guest_program(gpu_ot_dma KIND rom SOURCES ${GUEST_AREA_DIR}/gpu_ot_dma.c)
add_guest_program(mdec_dma KIND rom SOURCES ${GUEST_AREA_DIR}/mdec_dma.c)
# The widescreen layer's game loop (tests/gpu/widescreen_scene_test.cpp).
add_guest_program(ws_scene KIND rom SOURCES ${GUEST_AREA_DIR}/ws_scene.c ${GUEST_COMMON_DIR}/guest_irq.c)
