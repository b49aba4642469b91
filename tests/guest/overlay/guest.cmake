# The shard fixture: a boot ROM that places small functions in RAM and calls
# them, so that the overlay tests can watch shards of them run natively, fall
# back to the interpreter and come back (in-process and through the program).
add_guest_program(overlay_native KIND rom SOURCES ${GUEST_AREA_DIR}/overlay_native.c
                  DEPENDS ${CMAKE_SOURCE_DIR}/tests/guest/frontend/frontend_guest.h)
