/*
 * Decides whether the video system can show the wanted YUV to RGB conversion itself. The SDL patch
 * level splits the cases: classic SDL has a fixed answer by overlay kind, while under sdl12-compat
 * the mode is set in SDL 2 and remembered here, since overlay_conversion answers from that record.
 */
#include "present/display_conversion.h"

#include <dlfcn.h>

namespace {

// SDL 2's SDL_YUV_CONVERSION_MODE values.
enum Sdl2YuvMode { kJpeg = 0, kBt601 = 1, kBt709 = 2 };

bool classic_sdl() { return SDL_Linked_Version()->patch < 50; }

// What SDL 2 under sdl12-compat was last set to; it starts at BT.601 limited range.
ColourConversion& sdl2_conversion() {
  static ColourConversion conversion;
  return conversion;
}

// SDL 2's SDL_SetYUVConversionMode when SDL 2 is loaded already (under sdl12-compat), else null.
using SetMode = void (*)(int);
SetMode sdl2_set_mode() {
  if (classic_sdl()) return nullptr;
  // RTLD_NOLOAD yields a handle only if the library is in the process already, so no second SDL 2
  // is brought in.
  void* sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (sdl2 == nullptr) return nullptr;
  auto set = reinterpret_cast<SetMode>(dlsym(sdl2, "SDL_SetYUVConversionMode"));
  dlclose(sdl2);  // only the reference taken here: the library stays loaded
  return set;
}

}  // namespace

ColourConversion snapshot_conversion(const ViewerState& vs) {
  ColourConversion conversion;
  conversion.matrix = vs.view.rgb_matrix == 709 ? YuvMatrix::bt709 : YuvMatrix::bt601;
  conversion.full_range = vs.view.rgb_full_range != 0;
  return conversion;
}

bool set_display_conversion(const ColourConversion& conversion) {
  if (conversion.full_range && conversion.matrix == YuvMatrix::bt709) return false;
  const SetMode set = sdl2_set_mode();
  if (set == nullptr) return false;
  set(conversion.full_range ? kJpeg : conversion.matrix == YuvMatrix::bt709 ? kBt709 : kBt601);
  // Recorded only after the call, so a refused request leaves the record unchanged.
  sdl2_conversion() = conversion;
  return true;
}

ColourConversion overlay_conversion(const ViewerState& vs) {
  if (!classic_sdl()) return sdl2_conversion();
  const bool software = vs.window.overlay == nullptr || vs.window.overlay->hw_overlay == 0;
  return ColourConversion{YuvMatrix::bt601, software};
}

bool overlay_shows(const ViewerState& vs, const ColourConversion& wanted) {
  // Must precede the comparison: overlay_conversion describes software overlays as BT.601 full
  // range, and a request for that would otherwise match.
  if (classic_sdl() && (vs.window.overlay == nullptr || vs.window.overlay->hw_overlay == 0))
    return false;
  return same_conversion(overlay_conversion(vs), wanted);
}

ColourConversion display_conversion(const ViewerState& vs) {
  const ColourConversion wanted = snapshot_conversion(vs);
  // A zero rgb_window_failed means the window's own conversion stands in for the overlay's.
  if (overlay_shows(vs, wanted) || vs.window.rgb_window_failed == 0) return wanted;
  return overlay_conversion(vs);
}
