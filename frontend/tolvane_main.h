// The program: command line, start-up sequence, guest run and shutdown.
#pragma once

int tolvane_main(int argc, char **argv);
