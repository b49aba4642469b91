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

if(IMGUI_IMPL_SDL_CPP AND IMGUI_IMPL_GL3_CPP)
  add_library(tolvane_imgui STATIC ${IMGUI_IMPL_SDL_CPP} ${IMGUI_IMPL_GL3_CPP})
  target_include_directories(tolvane_imgui PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
  target_link_libraries(tolvane_imgui PUBLIC ${IMGUI_LIBRARY} SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
  target_link_libraries(tolvane_deps INTERFACE tolvane_imgui)
  # Debian's libimgui.a builds its font atlas with the system's stb_truetype.
  target_link_libraries(tolvane_imgui PUBLIC ${STB_LINK_LIBRARIES})
  set(TOLVANE_HAVE_IMGUI ON)
endif()
