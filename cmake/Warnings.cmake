# Warning flags for the project's own targets (not for third-party sources).
# Warnings become errors only with TOLVANE_WERROR, which the project's own checks
# (./test.sh, CI) turn on; every build type is kept free of warnings.
function(tolvane_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow=local -Wno-unused-parameter -Wformat=2 -Wvla>)
  if(TOLVANE_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
  endif()
endfunction()

if(TOLVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
