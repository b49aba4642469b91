# Third-party libraries, all from Debian's packages (see scripts/setup-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(STB REQUIRED stb)
find_path(TOML11_INCLUDE_DIR toml.hpp REQUIRED)

# Dear ImGui: headers in /usr/include/imgui, the library from libimgui-dev; the SDL2
# and OpenGL3 backends are compiled from the sources the package ships with its docs.
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(IMGUI_LIBRARY imgui REQUIRED)
set(_imgui_backend_dirs /usr/share/doc/libimgui-dev/examples /usr/include/imgui/backends)
find_file(IMGUI_IMPL_SDL_CPP imgui_impl_sdl.cpp PATHS ${_imgui_backend_dirs} PATH_SUFFIXES backends NO_DEFAULT_PATH)
find_file(IMGUI_IMPL_GL3_CPP imgui_impl_opengl3.cpp PATHS ${_imgui_backend_dirs} PATH_SUFFIXES backends NO_DEFAULT_PATH)

add_library(tolvane_deps INTERFACE)
target_include_directories(tolvane_deps INTERFACE ${STB_INCLUDE_DIRS} ${TOML11_INCLUDE_DIR})
target_link_libraries(tolvane_deps INTERFACE SDL2::SDL2 fmt::fmt Threads::Threads ${CMAKE_DL_LIBS})

if(NOT IMGUI_IMPL_SDL_CPP OR NOT IMGUI_IMPL_GL3_CPP)
  message(FATAL_ERROR "Dear ImGui's SDL2 and OpenGL3 backend sources were not found (libimgui-dev's examples)")
endif()
add_library(tolvane_imgui STATIC ${IMGUI_IMPL_SDL_CPP} ${IMGUI_IMPL_GL3_CPP})
target_include_directories(tolvane_imgui PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
# Debian builds libimgui against its shared stb (stb_truetype and stb_rect_pack).
target_link_libraries(tolvane_imgui PUBLIC ${IMGUI_LIBRARY} ${STB_LINK_LIBRARIES} SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
target_link_libraries(tolvane_deps INTERFACE tolvane_imgui)
# Debian's 1.86 OpenGL loader fills its table of 54 entry points through an
# array member declared with 53 (the union holds all 54, so the last store stays
# inside it): the sanitizer build leaves that one file's index checks out.
if(TOLVANE_SANITIZE OR TOLVANE_FUZZ)
  set_source_files_properties(${IMGUI_IMPL_GL3_CPP} PROPERTIES COMPILE_OPTIONS "-fno-sanitize=bounds")
endif()
