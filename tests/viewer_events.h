// Helpers for the movement, playback and event-loop tests: numbered sequences on disk, a compare
// file and a save output attached as the commands attach them, and SDL events pushed into the
// real queue.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/slots.h"
#include "present/video.h"
#include "test_support.h"

namespace test {

// The Y samples of picture k are base + k: the picture a slot holds is readable from any sample.
constexpr int kMainBase = 60;
constexpr int kCompareBase = 100;

inline std::vector<uint8_t> numbered_sequence(int w, int h, int pictures, int base) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < pictures; ++k) {
    bytes.insert(bytes.end(), size_t(w) * h, uint8_t(base + k));
    bytes.insert(bytes.end(), size_t(w / 2) * (h / 2) * 2, 128);
  }
  return bytes;
}

inline SDL_Event key_event(SDLKey key, unsigned mod = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  event.key.keysym.mod = SDLMod(mod);
  return event;
}

inline SDL_Event typed_event(Uint8 type) {
  SDL_Event event{};
  event.type = type;
  return event;
}

inline SDL_Event button_event(Uint8 button) {
  SDL_Event event = typed_event(SDL_MOUSEBUTTONDOWN);
  event.button.button = button;
  event.button.state = SDL_PRESSED;
  return event;
}

inline void push_events(const std::vector<SDL_Event>& events) {
  for (SDL_Event event : events) ASSERT_EQ(SDL_PushEvent(&event), 0);
}

// Events still waiting in SDL's queue (they are taken out).
inline int drain_events() {
  int count = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) ++count;
  return count;
}

// A viewer with a numbered 64x32 4:2:0 main sequence open (zoom 2, since it is narrow). A test
// that hangs in a wait is ended by the alarm instead of holding up the whole suite.
class SequenceFixture : public ViewerFixture {
 protected:
  static constexpr int kWidth = 64, kHeight = 32;

  void SetUp() override { alarm(60); }
  void TearDown() override {
    drain_events();
    alarm(0);
  }

  void open_main(int pictures, int width = kWidth, int height = kHeight, int format = 420) {
    main_path = dir.file("main.yuv");
    write_file(main_path, numbered_sequence(width, height, pictures, kMainBase));
    ASSERT_EQ(open(main_path, width, height, format), 0);
  }
  // Opens a compare file into slot 1 and gives slots 1 and 2 buffers, as cmp does; it is read
  // with the next frame.
  void attach_compare(int pictures) {
    write_file(dir.file("cmp.yuv"),
               numbered_sequence(int(vs.session.plane_width[0]), int(vs.session.plane_height[0]),
                                 pictures, kCompareBase));
    copy_text(vs.session.slot_name[kCompareSlot], dir.file("cmp.yuv").c_str());
    ASSERT_TRUE(test::open_source(vs, kCompareSlot, vs.session.slot_name[kCompareSlot]));
    ASSERT_EQ(alloc_slot(vs.session, kCompareSlot), 0);
    ASSERT_EQ(alloc_slot(vs.session, kDifferenceSlot), 0);
  }
  // A save output in slot 2, as save does; with save_slot 0 it records every frame read.
  void attach_save_output(int save_slot) {
    save_path = dir.file("save.yuv");
    vs.session.slot_file[kDifferenceSlot] = std::fopen(save_path.c_str(), "wb");
    ASSERT_NE(vs.session.slot_file[kDifferenceSlot], nullptr);
    vs.session.save_slot = save_slot;
  }
  std::vector<uint8_t> saved_bytes() {
    std::fflush(vs.session.slot_file[kDifferenceSlot]);
    return read_file(save_path);
  }
  // Frames written to the save output so far.
  int saved_frames() { return int(saved_bytes().size() / frame_bytes(vs.session)); }

  // The picture index each slot holds, from its samples (-1 without planes).
  int main_picture() const { return vs.session.slot_plane[kMainSlot][0].data[0] - kMainBase; }
  int compare_picture() const {
    return slot_has_planes(vs.session, kCompareSlot)
               ? vs.session.slot_plane[kCompareSlot][0].data[0] - kCompareBase
               : -1;
  }
  int64_t main_position() const { return ftello(test::raw_stream(vs, kMainSlot)); }

  // The first luma sample of the overlay as composed last.
  uint8_t overlay_y() {
    SDL_LockYUVOverlay(vs.window.overlay);
    const uint8_t value = vs.window.overlay->pixels[0][0];
    SDL_UnlockYUVOverlay(vs.window.overlay);
    return value;
  }

  std::string window_caption() {
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    return title != nullptr ? title : "";
  }

  std::string main_path, save_path;
};

// Standard input read from a file for as long as the object lives.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& path) {
    saved_ = dup(0);
    const int fd = ::open(path.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    __fpurge(stdin);
    clearerr(stdin);
  }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    __fpurge(stdin);
    clearerr(stdin);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace test
