# Guest code copied to 0x80100000 and called every pass of the main loop, for the
# whole program's autocompile run (tests/overlay/autocompile_program_test.cpp).
add_guest_program(overlay_caller KIND rom SOURCES ${GUEST_AREA_DIR}/overlay_caller.c)
