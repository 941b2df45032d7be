/*
 * Three of these functions do nothing; reading a paragraph empties the caption text for any k.
 */
#include "control/info_files.h"

// Placeholders until the info files land.
void info_seek_record(ViewerState& vs, int32_t n) { (void)vs, (void)n; }
void sync_info(ViewerState& vs) { (void)vs; }
void read_info_paragraph(ViewerState& vs, int32_t k) { (void)k, vs.caption_text[0] = '\0'; }
void print_info_header(ViewerState& vs) { (void)vs; }
