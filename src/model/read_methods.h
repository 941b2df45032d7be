// Read methods: how one picture of a slot's file becomes three planar plane buffers. The file
// has already been positioned by the frame reader; every method reads from where it stands.
#pragma once

#include <cstdint>
#include <cstdio>

enum class ReadResult {
  whole,       // every plane received all its bytes
  short_read,  // the file ran out inside the picture; later planes were not read
  not_read,    // the field mode has no read method: nothing was read
};

// The planes of one slot: buffers of plane_buffer_bytes(width[p], height[p]) bytes each.
struct PlaneBuffers {
  uint8_t* plane[3];
  uint32_t width[3];
  uint32_t height[3];
};

// Reads one picture by the method that the format code and field mode select: the packed read
// for -411 whatever the field mode, otherwise the method of the field mode.
// picture_index is the 0-based index of the picture about to be read (odd indices matter to the
// methods that take two pictures from one block).
ReadResult read_picture(std::FILE* file, int32_t format_code, int32_t interlace_mode,
                        int64_t picture_index, const PlaneBuffers& buffers);

// Field mode 0: each plane read whole, Y, U, V in turn.
ReadResult read_whole_planes(std::FILE* file, const PlaneBuffers& buffers);
