#include "control/event_loop.h"

#include "present/caption.h"
#include "present/video.h"

// Placeholder until the key map lands: caption, q and window close, expose.
void event_loop(ViewerState& vs) {
  while (!vs.quit_flag) {
    build_caption(vs);
    SDL_WM_SetCaption(vs.caption_text, nullptr);
    if (SDL_WaitEvent(&vs.event) == 0) break;
    if (vs.event.type == SDL_QUIT) vs.quit_flag = 1;
    if (vs.event.type == SDL_KEYDOWN && vs.event.key.keysym.sym == SDLK_q) vs.quit_flag = 1;
    if (vs.event.type == SDL_VIDEOEXPOSE) display_overlay(vs);
  }
}
