// The arguments arrive as the bytes the desktop passed; the program treats them as UTF-8.
#include "shell/program.h"

int main(int argc, char** argv) { return velmora::run_program({argv, argv + argc}); }
