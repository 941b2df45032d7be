// The decoder libraries (libavformat, libavcodec, libavutil, libswscale) are loaded when kelo first
// opens a compressed file or probes a pipe (a file is probed in a helper process while they are
// not loaded, probe_helper.h), not when it starts: linked in, they and the hundred and
// more libraries they pull in took most of the start-up of a raw file and a third of its memory.
// kelo calls the libraries' functions as declared in their headers; libav_loader.cpp defines the
// ones kelo uses, each forwarding to the library's own once loaded.
#pragma once

#include <string>

// True when the decoder libraries are loaded (the first call loads them); else false, with what
// went wrong in *why.
bool decoder_libraries_loaded(std::string* why);
// True once the loading was tried, whatever came of it (no call loads them).
bool decoder_libraries_tried();
