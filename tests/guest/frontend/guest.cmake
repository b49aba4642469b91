# Programs the whole program boots headless (tests/frontend/program_test.cpp):
# a demo boot ROM that polls the GPU, the CD-ROM and pad 1 and reports,
# and a boot ROM that loads a PS-X EXE from a disc image the way a BIOS does,
# with the EXE it loads.
set(_frontend_guest_headers ${GUEST_AREA_DIR}/frontend_guest.h ${GUEST_AREA_DIR}/cdrom_io.h)
add_guest_program(demo KIND rom SOURCES ${GUEST_AREA_DIR}/demo.c ${GUEST_AREA_DIR}/cdrom_io.c DEPENDS ${_frontend_guest_headers})
add_guest_program(disc_boot KIND rom SOURCES ${GUEST_AREA_DIR}/disc_boot.c ${GUEST_AREA_DIR}/cdrom_io.c
                  DEPENDS ${_frontend_guest_headers})
add_guest_program(disc_exe KIND exe SOURCES ${GUEST_AREA_DIR}/disc_exe.c DEPENDS ${_frontend_guest_headers})
# A boot ROM that counts its boots across a console reset and reports what the
# reset left of the machine (tests/frontend/machine_reset_test.cpp).
add_guest_program(reset_boot KIND rom SOURCES ${GUEST_AREA_DIR}/reset_boot.c ${GUEST_AREA_DIR}/cdrom_io.c
                  DEPENDS ${_frontend_guest_headers})
# A boot ROM that draws a scene of every kind of GP0 work and reads all of VRAM
# back through GPUREAD (the renderers' agreement through the whole program).
add_guest_program(vram_readback KIND rom SOURCES ${GUEST_AREA_DIR}/vram_readback.c DEPENDS ${_frontend_guest_headers})

# The play demo: its executable on a disc image made by tools/mkdisc.py, booted by
# the disc boot ROM (./run.sh runs it when no BIOS is named).
add_guest_program(playdemo KIND exe SOURCES ${GUEST_AREA_DIR}/playdemo.c DEPENDS ${_frontend_guest_headers})
set(_playdemo_cue ${TOLVANE_GUEST_DIR}/playdemo.cue)
add_custom_command(OUTPUT ${_playdemo_cue} ${TOLVANE_GUEST_DIR}/playdemo.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mkdisc.py -o ${_playdemo_cue} --volume-id PLAYDEMO
          --boot PLAYDEMO.EXE --file PLAYDEMO.EXE=${TOLVANE_GUEST_DIR}/playdemo.exe
  DEPENDS ${TOLVANE_GUEST_DIR}/playdemo.exe ${CMAKE_SOURCE_DIR}/tools/mkdisc.py
  COMMENT "Play demo disc image" VERBATIM)
# Beside the disc, a game.toml that plays the demo at 16:9, native-wide (./run.sh
# --game build/guest/playdemo_wide.toml). Its paths are this build's.
set(_playdemo_wide ${TOLVANE_GUEST_DIR}/playdemo_wide.toml)
add_custom_command(OUTPUT ${_playdemo_wide}
  COMMAND ${CMAKE_COMMAND} -DEXE=${TOLVANE_GUEST_DIR}/playdemo.exe -DCUE=${_playdemo_cue} -DOUT=${_playdemo_wide}
          -P ${GUEST_AREA_DIR}/playdemo_wide_toml.cmake
  DEPENDS ${TOLVANE_GUEST_DIR}/playdemo.exe ${_playdemo_cue} ${GUEST_AREA_DIR}/playdemo_wide_toml.cmake
  COMMENT "Play demo game.toml at 16:9" VERBATIM)
add_custom_target(guest_playdemo_disc ALL DEPENDS ${_playdemo_cue} ${_playdemo_wide})
add_dependencies(guest_playdemo_disc guest_playdemo)
set_property(GLOBAL APPEND PROPERTY TOLVANE_GUEST_TARGETS guest_playdemo_disc)
