// The program: command line, start-up sequence, guest run and shutdown.
#pragma once

// The process entry point (main calls it); returns the process's exit code.
int tolvane_main(int argc, char **argv);

// The game.toml in use, or null.
extern const char *g_active_config_path;
