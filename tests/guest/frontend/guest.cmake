# Programs the whole program boots headless (tests/frontend/program_test.cpp and
# ./run.sh): a demo boot ROM that polls the GPU, the CD-ROM and pad 1 and reports,
# and a boot ROM that loads a PS-X EXE from a disc image the way a BIOS does,
# with the EXE it loads.
set(_frontend_guest_headers ${GUEST_AREA_DIR}/frontend_guest.h ${GUEST_AREA_DIR}/cdrom_io.h)
add_guest_program(demo KIND rom SOURCES ${GUEST_AREA_DIR}/demo.c ${GUEST_AREA_DIR}/cdrom_io.c DEPENDS ${_frontend_guest_headers})
add_guest_program(disc_boot KIND rom SOURCES ${GUEST_AREA_DIR}/disc_boot.c ${GUEST_AREA_DIR}/cdrom_io.c
                  DEPENDS ${_frontend_guest_headers})
add_guest_program(disc_exe KIND exe SOURCES ${GUEST_AREA_DIR}/disc_exe.c DEPENDS ${_frontend_guest_headers})
