# Guest code copied to 0x80100000 and called every pass of the main loop, for the
# whole program's autocompile run (tests/overlay/autocompile_program_test.cpp).
add_guest_program(overlay_caller KIND rom SOURCES ${GUEST_AREA_DIR}/overlay_caller.c)

# The shard fixture: a boot ROM that places small functions in RAM and calls
# them, so that the overlay tests can watch shards of them run natively, fall
# back to the interpreter and come back (in-process and through the program).
add_guest_program(overlay_native KIND rom SOURCES ${GUEST_AREA_DIR}/overlay_native.c
                  DEPENDS ${CMAKE_SOURCE_DIR}/tests/guest/frontend/frontend_guest.h)
