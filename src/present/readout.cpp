#include "present/readout.h"

#include <SDL_ttf.h>

#include <cmath>
#include <map>
#include <vector>

#include "model/formats.h"

namespace {

// The font's Debian package is fonts-dejavu-core.
const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Height of the text on the screen in window pixels, whatever the display scale.
constexpr double kScreenTextPixels = 14.0;
// Below this many samples a zoomed-in picture's text is no longer legible in the overlay.
constexpr int kSmallestFontSize = 8;
constexpr int kLargestFontSize = 400;
constexpr int kPadding = 2;  // samples of box around the text, in units of the font's pixel

// Open fonts by size (opening one reads the font file), closed at the end of the process.
struct FontCache {
  std::map<int, TTF_Font*> fonts;
  ~FontCache() {
    for (auto& entry : fonts) TTF_CloseFont(entry.second);
    if (TTF_WasInit() != 0) TTF_Quit();
  }
};

std::map<int, TTF_Font*>& open_fonts() {
  static FontCache cache;
  return cache.fonts;
}

TTF_Font* font_of_size(int size) {
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return nullptr;
  auto& fonts = open_fonts();
  auto found = fonts.find(size);
  if (found != fonts.end()) return found->second;
  TTF_Font* font = TTF_OpenFont(kFontPath, size);
  if (font != nullptr) fonts[size] = font;
  return font;
}

// The caption text in lines that fit `columns` characters, at most `max_lines` of them.
std::vector<std::string> readout_lines(const char* text, int columns, int max_lines) {
  std::vector<std::string> lines(1);
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' || int(lines.back().size()) >= columns) {
      if (int(lines.size()) >= max_lines) return lines;
      // A full line is broken after its last blank or comma when there is one in its second
      // half; what follows that goes on the next line.
      std::string carried;
      const size_t split = lines.back().find_last_of(" ,");
      if (*c != '\n' && split != std::string::npos && split + 1 >= lines.back().size() / 2) {
        carried = lines.back().substr(split + 1);
        lines.back().resize(split + 1);
      }
      lines.push_back(carried);
      if (*c == '\n') continue;
    }
    lines.back() += *c == '\t' || *c == '\r' ? ' ' : *c;
  }
  return lines;
}

// Copies the grey levels of a shaded text line (palette index -> grey) into the coverage box.
void add_line(SDL_Surface* line, std::vector<uint8_t>& coverage, int box_w, int box_h, int x0,
              int y0) {
  if (line->format->BytesPerPixel != 1 || line->format->palette == nullptr) return;
  if (SDL_MUSTLOCK(line)) SDL_LockSurface(line);
  const SDL_Color* colours = line->format->palette->colors;
  const int ncolours = line->format->palette->ncolors;
  for (int y = 0; y < line->h && y0 + y < box_h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(line->pixels) + size_t(y) * line->pitch;
    for (int x = 0; x < line->w && x0 + x < box_w; ++x)
      if (row[x] < ncolours) coverage[size_t(y0 + y) * box_w + x0 + x] = colours[row[x]].r;
  }
  if (SDL_MUSTLOCK(line)) SDL_UnlockSurface(line);
}

// What the readout shows now: its text and where the picture lay in the window.
struct DrawnReadout {
  std::string text;
  SDL_Rect rect;
  bool same_as(const ViewerState& vs) const {
    const SDL_Rect& r = vs.view.display_rect;
    return text == vs.view.caption_text && rect.x == r.x && rect.y == r.y && rect.w == r.w &&
           rect.h == r.h;
  }
};

DrawnReadout& drawn() {
  static DrawnReadout readout;
  return readout;
}

}  // namespace

VisibleArea visible_area(const ViewerState& vs) {
  const int picture_w = int(vs.session.plane_width[0]), picture_h = int(vs.session.plane_height[0]);
  VisibleArea area{0, 0, picture_w, picture_h, 1.0};
  if (vs.window.overlay == nullptr || vs.window.overlay->w < 1 || vs.view.display_rect.w == 0)
    return area;
  area.scale = double(vs.view.display_rect.w) / vs.window.overlay->w;
  const int window_w = vs.window.screen != nullptr ? vs.window.screen->w : vs.view.display_rect.w;
  const int window_h = vs.window.screen != nullptr ? vs.window.screen->h : vs.view.display_rect.h;
  auto span = [&](int rect_origin, int window_size, int picture_size, int* first, int* count) {
    const int from = int(std::floor(-rect_origin / area.scale));
    const int to = int(std::ceil((window_size - rect_origin) / area.scale));
    *first = from < 0 ? 0 : from > picture_size ? picture_size : from;
    const int last = to > picture_size ? picture_size : to;
    *count = last > *first ? last - *first : 0;
  };
  span(vs.view.display_rect.x, window_w, picture_w, &area.x, &area.width);
  span(vs.view.display_rect.y, window_h, picture_h, &area.y, &area.height);
  return area;
}

bool readout_font_available(std::string* reason) {
  if (font_of_size(kSmallestFontSize) != nullptr) return true;
  *reason = std::string("the font ") + kFontPath + " does not open (Debian: fonts-dejavu-core)";
  return false;
}

void paint_readout_box(uint8_t* const pixels[3], const uint16_t pitches[3],
                       const OverlayLayout& layout, int overlay_w, int overlay_h, int x0, int y0,
                       const uint8_t* coverage, int box_w, int box_h) {
  const int x_end = x0 + box_w < overlay_w ? x0 + box_w : overlay_w;
  const int y_end = y0 + box_h < overlay_h ? y0 + box_h : overlay_h;
  if (x0 < 0 || y0 < 0 || x_end <= x0 || y_end <= y0) return;
  for (int y = y0; y < y_end; ++y) {
    const uint8_t* in = coverage + size_t(y - y0) * box_w - x0;
    for (int x = x0; x < x_end; ++x) {
      const uint8_t luma = uint8_t(16 + in[x] * 219 / 255);
      if (layout.planar) {
        pixels[0][size_t(y) * pitches[0] + x] = luma;
      } else {
        uint8_t* row = pixels[0] + size_t(y) * pitches[0];
        row[layout.offset[0] + x * layout.step[0]] = luma;
        for (int p = 1; p < kPlaneCount; ++p)
          row[layout.offset[p] + (x * layout.step[0] / layout.step[p]) * layout.step[p]] = 128;
      }
    }
  }
  if (!layout.planar) return;
  // The planar chroma planes hold one sample per d x d pixels: every sample the box touches.
  const int d = layout.chroma_div;
  for (int k = 1; k < kPlaneCount; ++k)
    for (int y = y0 / d; y <= (y_end - 1) / d && y < overlay_h / d; ++y)
      for (int x = x0 / d; x <= (x_end - 1) / d && x < overlay_w / d; ++x)
        pixels[k][size_t(y) * pitches[k] + x] = 128;
}

void draw_readout(ViewerState& vs) {
  if (vs.window.overlay == nullptr) return;
  draw_readout_into(vs, *vs.window.overlay, visible_area(vs), int(vs.session.plane_width[0]));
}

void draw_readout_into(ViewerState& vs, SDL_Overlay& target, const VisibleArea& area,
                       int picture_w) {
  SDL_Overlay* overlay = &target;
  const OverlayLayout* layout = overlay_layout(overlay->format);
  if (layout == nullptr) return;
  int size = int(std::lround(kScreenTextPixels / (area.scale > 0 ? area.scale : 1.0)));
  size = size < kSmallestFontSize  ? kSmallestFontSize
         : size > kLargestFontSize ? kLargestFontSize
                                   : size;
  TTF_Font* font = font_of_size(size);
  if (font == nullptr || area.width < 1 || area.height < 1) return;
  int advance = 0, line_height = TTF_FontLineSkip(font);
  TTF_SizeText(font, "0", &advance, nullptr);
  const int padding = kPadding * size / kSmallestFontSize;
  if (advance < 1 || line_height < 1) return;
  const int columns = (area.width - 2 * padding) / advance;
  const int max_lines = (area.height - 2 * padding) / line_height;
  if (columns < 1 || max_lines < 1) return;
  const std::vector<std::string> lines = readout_lines(vs.view.caption_text, columns, max_lines);

  size_t longest = 1;
  for (const std::string& line : lines) longest = line.size() > longest ? line.size() : longest;
  // Even sides: the box then covers whole chroma samples of the subsampled overlays.
  const int box_w = (int(longest) * advance + 2 * padding + 1) / 2 * 2;
  const int box_h = (int(lines.size()) * line_height + 2 * padding + 1) / 2 * 2;
  std::vector<uint8_t> coverage(size_t(box_w) * box_h, 0);
  const SDL_Color white{255, 255, 255, 0}, black{0, 0, 0, 0};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    SDL_Surface* line = TTF_RenderText_Shaded(font, lines[i].c_str(), white, black);
    if (line == nullptr) continue;
    add_line(line, coverage, box_w, box_h, padding, padding + int(i) * line_height);
    SDL_FreeSurface(line);
  }
  // At even positions, so that no chroma sample is shared with the picture beside the box; at
  // most one sample of the padding then lies left of or above the window.
  paint_readout_box(overlay->pixels, overlay->pitches, *layout, picture_w, overlay->h,
                    area.x / 2 * 2, area.y / 2 * 2, coverage.data(), box_w, box_h);
  drawn().text = vs.view.caption_text;
  drawn().rect = vs.view.display_rect;
}

bool readout_needs_redraw(const ViewerState& vs) {
  if (vs.view.readout_on == 0 || drawn().same_as(vs)) return false;
  // A burst of mouse motion (or a drag) is drawn once, after its last event: composing a large
  // picture for every event would leave the window behind the pointer.
  SDL_Event waiting;
  return SDL_PeepEvents(&waiting, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) <= 0;
}
