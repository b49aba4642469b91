# Writes the play demo's 16:9 game.toml (cmake -DEXE=... -DCUE=... -DOUT=... -P
# this file). The addresses come from the executable's header; they are written
# out because its bss starts inside the page-padded text, which the header
# auto-detection of game.toml turns down.
function(exe_word offset out)
  file(READ ${EXE} hex OFFSET ${offset} LIMIT 4 HEX)
  string(SUBSTRING ${hex} 6 2 b3)
  string(SUBSTRING ${hex} 4 2 b2)
  string(SUBSTRING ${hex} 2 2 b1)
  string(SUBSTRING ${hex} 0 2 b0)
  string(TOUPPER "${b3}${b2}${b1}${b0}" word)
  set(${out} ${word} PARENT_SCOPE)
endfunction()

exe_word(16 entry)
exe_word(24 load)
exe_word(28 size)
exe_word(48 stack)
file(WRITE ${OUT} "[game]
name = \"Play Demo\"
exe = \"${EXE}\"
disc = \"${CUE}\"
load_address = \"${load}\"
entry_pc = \"${entry}\"
text_size = \"${size}\"
stack_base = \"${stack}\"

[recompiler]
seeds = \"seeds.txt\"

[video]
aspect_ratio = \"16:9\"

[widescreen]
native_wide = true
gte_game_mode = true
")
