// Info text files: one record of notes per frame, one paragraph per grid cell.
#pragma once

#include "model/viewer_state.h"

void info_seek_record(ViewerState& vs, int32_t n);
void sync_info(ViewerState& vs);
void read_info_paragraph(ViewerState& vs, int32_t k);
void print_info_header(ViewerState& vs);
