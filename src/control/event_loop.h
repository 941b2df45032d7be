// The event loop of the window and its key map.
#pragma once

#include <string>

#include "model/viewer_state.h"

// Runs until quit_flag is set: caption, wait for an event, act on it. When a console line or a
// script leaves no sequence open, prompts on the console until one is (the loop ends when input
// ends first).
void event_loop(ViewerState& vs);

// Acts on vs.run.event as the loop does: the key map, the mouse buttons, window close and expose.
void act_on_event(ViewerState& vs);

// The menu file of key entries: $XDG_CONFIG_HOME/kelo/kelo.mnu, or ~/.config/kelo/kelo.mnu when
// that variable is unset, empty or not an absolute path. Empty when no home folder is known.
std::string menu_file_path();

// The shell line that F10 runs to edit the menu file: $VISUAL, else $EDITOR, else vi, followed
// by the path quoted for the shell.
std::string menu_editor_command(const std::string& path);

// Looks the key code up in the menu file and runs the first entry for it ("key <code>" and the
// commands after it). The file is opened for the lookup and closed after it. Returns whether
// the file has an entry for the code.
bool run_menu_entry(ViewerState& vs, int key_code);
