/*
 * Defines both hooks, preset to run_shell_command and std::exit until replaced.
 */
#include "control/outside_hooks.h"

#include <cstdlib>

#include "control/end_signals.h"

int (*shell_runner)(const char* command_line) = run_shell_command;
void (*quit_handler)(int status) = std::exit;
