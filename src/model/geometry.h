// Picture geometry: what the Y size and the format code say about a raw file's layout.
#pragma once

#include <cstdint>

#include "model/pixel_formats.h"
#include "model/session_state.h"
#include "model/view_state.h"

// Sets the U and V sizes, divisors, overlay format and visible-plane mask from the Y size, the
// layout in force and the format code (whose row gives the overlay).
void derive_geometry(SessionState& session, ViewState& view);

// Bytes one sample takes in the files and the slots: 1 for 8-bit samples, 2 (little-endian) for
// 9 to 16 bits.
int sample_bytes(const SessionState& session);

// Bytes of one picture in the sequence files: the file picture size of the layout in force
// for the current geometry, its samples of sample_bytes each. 64-bit:
// 4:4:4 pictures of huge sizes would wrap a 32-bit count.
uint64_t frame_bytes(const SessionState& session);

// The format the frame sources of the present geometry read: its size, code, layout and depth,
// and the bytes of one picture (frame_bytes).
SourceFormat source_format_of(const SessionState& session);

// File position of the picture on screen (frame_no counts from 1) in a file read from its start
// without shifts. Negative before the first picture.
int64_t frame_offset(const SessionState& session);

// Largest Y side the viewer opens. SDL 1.2 keeps a window's row length in 16 bits, so a window
// row of 32-bit pixels holds at most 16383 of them (16384 would wrap the pitch to 0).
constexpr uint32_t kMaxPictureSide = 16383;

// True when a Y size can be opened: both sides from 1 to kMaxPictureSide.
bool picture_sides_are_valid(uint32_t width, uint32_t height);

// picture_sides_are_valid for the Y size in force.
bool picture_size_is_valid(const SessionState& session);

// A size "WxH" as "%dx%d" reads it (blanks, a sign and digits, an x, the same again; what
// follows is left), but each number must fit 32 bits: "4294967297x2" would wrap to 1x2.
// The numbers are scanned with 64 bits, so that an out-of-range value stays out of range (held
// at the 64-bit limits) instead of wrapping into the 32-bit one; then size_of_scanned keeps them
// only when both fit. kSizeScanFormat, of the commands and of a command line that starts with
// an option, takes the x in either case (1920X1080); kLowerXSizeScanFormat, of the positional
// command line without options, only a lower-case x, as that line always read it.
constexpr const char* kSizeScanFormat = "%lld%*1[xX]%lld";
constexpr const char* kLowerXSizeScanFormat = "%lldx%lld";
bool size_of_scanned(long long w, long long h, int32_t& width, int32_t& height);

enum class SizeLetter { lower_x, either_x };

// The same from a text (the command line). Returns false, storing nothing, when there are not two
// such numbers.
bool scan_size_text(const char* text, int32_t& width, int32_t& height, SizeLetter letter);
