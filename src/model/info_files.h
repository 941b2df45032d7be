// Info text files: one record of notes per frame, one paragraph per grid cell.
//
// A record is a header, an asterisk and a body closed by a form feed (or the end of the file).
// Between operations the open file stands right after the asterisk of the current record, or
// at the end of the file when there is no such record.
#pragma once

#include "model/session_state.h"
#include "model/view_state.h"

// The `info <file>` command: keeps the name (cut to fit; nullptr keeps info_path, the name of the
// last info command, as the command without a word does), closes the open info file, opens the
// file for reading (a file that does not open is not reported: the viewer goes on without one)
// and positions it at the record of frame_no, without the shown slot's shift. A file that opens
// but is not read (a device, a pipe of more than 16 MiB: model/text_input.h) leaves none either,
// with "Info file NAME not read: REASON" on standard error; false then.
bool open_info_file(SessionState& session, const char* path);

// Positions the file right after the asterisk of record n (counted from 1) and sets info_offset
// to where that record's header begins. n beyond the last record, or below 1, leaves the file
// at its end. Does nothing without an info file.
void info_seek_record(SessionState& session, int32_t n);

// Positions the file at the record of the picture that the shown slot's file supplied.
void sync_info(SessionState& session, int shown_slot);

// Puts paragraph k (k >= 0) of the current record into text, its lines joined by line feeds, cut
// to fit capacity; the file position is left as it was.
void read_info_paragraph(const SessionState& session, int32_t k, char* text, size_t capacity);

// Prints the frame line and the current record's header on standard output (mouse buttons 2
// and 3); the file position is left as it was.
void print_info_header(const SessionState& session, const ViewState& view);
