#include "control/outside_hooks.h"

#include <cstdlib>

int (*shell_runner)(const char* command_line) = std::system;
void (*quit_handler)(int status) = std::exit;
