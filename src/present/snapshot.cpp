#include "present/snapshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "model/slots.h"
#include "model/whole_file.h"
#include "present/compose.h"

bool write_rgb_png(const char* path, const uint8_t* rgb, int width, int height, int rgb_pitch,
                   std::string* error) {
  return write_whole_file(
      path,
      [&](std::FILE* stream, std::string& reason) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(width);
        image.height = png_uint_32(height);
        image.format = PNG_FORMAT_RGB;
        // The row stride is counted in components, not bytes; for 8-bit RGB they are the same.
        errno = 0;
        const int written = png_image_write_to_stdio(&image, stream, 0, rgb, rgb_pitch, nullptr);
        // A write the stream refused (a full disk) says why better than libpng's "Write Error".
        if (written == 0)
          reason = std::ferror(stream) != 0 && errno != 0 ? std::strerror(errno) : image.message;
        png_image_free(&image);
        return written != 0;
      },
      *error);
}

namespace {

// The overlay a snapshot converts: the window's picture in a two-slot view, else the shown
// slot's.
SDL_Overlay* snapshot_overlay(const ViewerState& vs) {
  if (vs.view.two_slot_view != 0 && vs.window.pair_overlay != nullptr)
    return vs.window.pair_overlay;
  return slot_picture(vs.session, vs.view.shown_slot).empty() ? nullptr : vs.window.overlay;
}

}  // namespace

void snapshot_size(const ViewerState& vs, int* width, int* height) {
  const SDL_Overlay* overlay = snapshot_overlay(vs);
  *width = int(vs.session.plane_width[0]);
  *height = int(vs.session.plane_height[0]);
  if (overlay == nullptr) return;
  // An overlay of an odd width may hold one column more than the picture or the window (see
  // video.cpp and two_slot_view.cpp).
  const int shown = overlay == vs.window.pair_overlay && vs.window.screen != nullptr
                        ? vs.window.screen->w
                        : int(vs.session.plane_width[0]);
  *width = shown < overlay->w ? shown : overlay->w;
  *height = overlay->h;
}

bool write_snapshot(ViewerState& vs, const char* path, std::string* error) {
  SDL_Overlay* overlay = snapshot_overlay(vs);
  if (overlay == nullptr) {
    *error = "no picture is shown";
    return false;
  }
  int width = 0, height = 0;
  snapshot_size(vs, &width, &height);
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(size_t(width) * size_t(height) * 3);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the picture";
    return false;
  }
  OverlayPlane planes[kPlaneCount];
  SDL_LockYUVOverlay(overlay);
  const bool readable = overlay_planes(*overlay, planes);
  if (readable)
    yuv_to_rgb(planes[0], planes[1], planes[2], width, height, snapshot_conversion(vs), rgb.data(),
               width * 3);
  SDL_UnlockYUVOverlay(overlay);
  if (!readable) {
    *error = "the overlay's layout is not known";
    return false;
  }
  return write_rgb_png(path, rgb.data(), width, height, width * 3, error);
}

std::string default_snapshot_name(const ViewerState& vs) {
  const char* name = vs.session.slot_name[kMainSlot];
  const char* slash = std::strrchr(name, '/');
  std::string base = slash != nullptr ? slash + 1 : name;
  if (base.empty()) base = "kelo";
  return base + "_" + std::to_string(vs.session.frame_no) + ".png";
}
