// The two ways the viewer reaches outside itself: the shell that runs "?" lines and the
// programs of the e and F10 keys (std::system), and the end of the process for "quit" and for q
// during playback (std::exit). The fuzz target and batch runs replace them so that no program is
// run and the process goes on; when the quit hook returns, the run (or the playback) ends there.
#pragma once

extern int (*shell_runner)(const char* command_line);
extern void (*quit_handler)(int status);
