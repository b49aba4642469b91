add_guest_program(hello_rom KIND rom SOURCES ${GUEST_AREA_DIR}/hello.c)
add_guest_program(hello_exe KIND exe SOURCES ${GUEST_AREA_DIR}/hello.c)
