# The launcher's assets, placed beside the program at build time (nothing here is
# committed): our own pictures, drawn by tools/mkassets.py into assets/img/, and
# the fonts of Debian's packages, copied into assets/fonts/ under the names the
# launcher opens. A font that cannot be found only warns: the launcher then falls
# back to ImGui's built-in font (base) or goes without the glyphs (merged fonts).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TOLVANE_ASSET_DIR ${CMAKE_BINARY_DIR}/assets)
set(_img_names pad.tga pad_analog.tga pad_digital.tga brand_psx.tga brand_mark.tga
               verdict_ok.tga verdict_warn.tga verdict_bad.tga verdict_none.tga memcard.tga)
set(_img_outputs)
foreach(n IN LISTS _img_names)
  list(APPEND _img_outputs ${TOLVANE_ASSET_DIR}/img/${n})
endforeach()
add_custom_command(
  OUTPUT ${_img_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/mkassets.py --out ${TOLVANE_ASSET_DIR}/img
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/mkassets.py
  COMMENT "Drawing the launcher's pictures"
  VERBATIM)

# A font file of a Debian package: the package's own file list first, then
# fontconfig's best match when it is the same file name.
function(tolvane_find_font out package file_name fc_pattern)
  set(found "")
  execute_process(COMMAND dpkg -L ${package} OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
      get_filename_component(name "${line}" NAME)
      if(name STREQUAL file_name AND EXISTS "${line}")
        set(found "${line}")
        break()
      endif()
    endforeach()
  endif()
  if(NOT found)
    execute_process(COMMAND fc-match -f "%{file}" "${fc_pattern}" OUTPUT_VARIABLE match ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND match)
      get_filename_component(name "${match}" NAME)
      if(name STREQUAL file_name AND EXISTS "${match}")
        set(found "${match}")
      endif()
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# package, file in the package, fontconfig pattern, name the launcher opens.
# The CJK collection's first face is the Japanese one, which the launcher uses.
set(_fonts
  "fonts-lato|Lato-Regular.ttf|Lato:style=Regular|LatoLatin-Regular.ttf"
  "fonts-noto-cjk|NotoSansCJK-Regular.ttc|Noto Sans CJK JP:style=Regular|NotoSansJP-Subset.ttf"
  "fonts-noto-core|NotoSansSymbols2-Regular.ttf|Noto Sans Symbols2:style=Regular|NotoSansSymbols2-Regular.ttf")
set(_font_outputs)
foreach(row IN LISTS _fonts)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 package)
  list(GET f 1 file_name)
  list(GET f 2 pattern)
  list(GET f 3 dest)
  tolvane_find_font(src ${package} ${file_name} "${pattern}")
  if(src)
    add_custom_command(
      OUTPUT ${TOLVANE_ASSET_DIR}/fonts/${dest}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_ASSET_DIR}/fonts
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${TOLVANE_ASSET_DIR}/fonts/${dest}
      DEPENDS ${src}
      VERBATIM)
    list(APPEND _font_outputs ${TOLVANE_ASSET_DIR}/fonts/${dest})
  else()
    message(WARNING "${file_name} (Debian package ${package}) not found: the launcher goes without it "
                    "(scripts/setup-deps.sh installs it)")
  endif()
endforeach()

add_custom_target(tolvane_assets ALL DEPENDS ${_img_outputs} ${_font_outputs})
