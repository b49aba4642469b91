# The text-patch fixture: a boot ROM whose string, RAM label and uploaded pixels
# the translation files of tests/config replace (in-process and through the
# whole program).
add_guest_program(xlate_text KIND rom SOURCES ${GUEST_AREA_DIR}/xlate_text.c
                  DEPENDS ${CMAKE_SOURCE_DIR}/tests/guest/frontend/frontend_guest.h)
