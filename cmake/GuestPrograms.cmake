# Guest programs for tests: small MIPS R3000A programs built from source at build
# time with Debian's mipsel cross toolchain. Nothing built here is committed.
#
#   add_guest_program(NAME KIND rom|exe SOURCES a.S b.c ... [NOCRT])
#
# KIND rom: linked at 0xBFC00000 and padded to 524,288 bytes   -> guest/NAME.rom
# KIND exe: linked at 0x80010000 and wrapped as a PS-X EXE      -> guest/NAME.exe
# Unless NOCRT is given, the common start-up code and helpers of tests/guest/common
# are linked in (main() is called; guest_done() reports through the mailbox).
find_program(MIPSEL_GCC mipsel-linux-gnu-gcc REQUIRED)
find_program(MIPSEL_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TOLVANE_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(GUEST_COMMON_DIR ${CMAKE_SOURCE_DIR}/tests/guest/common)
set(GUEST_CFLAGS -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -mno-gpopt
    -ffreestanding -fno-builtin -nostdlib -fno-pie -no-pie -static -O2 -Wall -Wextra -I${GUEST_COMMON_DIR})
file(GLOB GUEST_COMMON_HEADERS CONFIGURE_DEPENDS ${GUEST_COMMON_DIR}/*.h)
set_property(GLOBAL PROPERTY TOLVANE_GUEST_TARGETS "")

function(add_guest_program name)
  cmake_parse_arguments(G "NOCRT" "KIND" "SOURCES;DEPENDS" ${ARGN})
  if(NOT G_KIND MATCHES "^(rom|exe)$")
    message(FATAL_ERROR "add_guest_program(${name}): KIND must be rom or exe")
  endif()
  set(srcs)
  foreach(s IN LISTS G_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  if(NOT G_NOCRT)
    list(PREPEND srcs ${GUEST_COMMON_DIR}/crt0_${G_KIND}.S)
    list(APPEND srcs ${GUEST_COMMON_DIR}/guestlib.c)
  endif()
  set(ld ${GUEST_COMMON_DIR}/${G_KIND}.ld)
  set(elf ${TOLVANE_GUEST_DIR}/${name}.elf)
  set(raw ${TOLVANE_GUEST_DIR}/${name}.raw)
  set(out ${TOLVANE_GUEST_DIR}/${name}.${G_KIND})
  add_custom_command(OUTPUT ${elf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_GUEST_DIR}
    COMMAND ${MIPSEL_GCC} ${GUEST_CFLAGS} -T ${ld} -Wl,--no-warn-rwx-segments,--build-id=none -o ${elf} ${srcs}
    DEPENDS ${srcs} ${ld} ${GUEST_COMMON_HEADERS} ${G_DEPENDS}
    COMMENT "Guest program ${name}" VERBATIM)
  if(G_KIND STREQUAL "rom")
    add_custom_command(OUTPUT ${out}
      COMMAND ${MIPSEL_OBJCOPY} -O binary ${elf} ${raw}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/padrom.py ${raw} ${out}
      DEPENDS ${elf} ${CMAKE_SOURCE_DIR}/tools/padrom.py VERBATIM)
  else()
    add_custom_command(OUTPUT ${out}
      COMMAND ${MIPSEL_OBJCOPY} -O binary ${elf} ${raw}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mkpsxexe.py --elf ${elf} --raw ${raw} -o ${out}
      DEPENDS ${elf} ${CMAKE_SOURCE_DIR}/tools/mkpsxexe.py VERBATIM)
  endif()
  add_custom_target(guest_${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY TOLVANE_GUEST_TARGETS guest_${name})
endfunction()
