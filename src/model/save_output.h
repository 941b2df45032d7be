// The save output: the file of slot 2, to which the save stage and the s key append pictures.
//
// Each picture goes to the file in one write and nothing is kept in a buffer, so whatever ends
// the process between two pictures (a signal, a crash, a closed pipe) leaves only whole pictures
// in a regular file. The first failure is reported and ends the saving; save_failed tells the
// rest of the program (a batch run ends with a failure status).
#pragma once

#include <cstdio>
#include <string>

#include "model/session_state.h"

// Closes the present save output, if any, and opens path for writing as the new one (its name
// kept in slot_name[2]). When it cannot be opened, the reason goes to standard error, save_failed
// is set and no save output is left; returns false then.
bool open_save_output(SessionState& session, const char* path);

// Appends the picture rows of the slot's planes, Y, U, V, to the save output as one whole
// picture. On a failed or short write the reason goes to standard error, a regular file is cut
// back to its last whole picture, the save output is closed and save_failed is set; returns
// false then (also when there is no save output).
bool append_to_save_output(SessionState& session, int slot);

// The same, with the reason of a failure (its line end included) in `failure` instead of on
// standard error, for a caller that tells it after lines of its own.
bool append_to_save_output(SessionState& session, int slot, std::string& failure);
