// Exact SSIM over column strips: the kernel that ssim_row_sums and ssim_window_sum run.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/kernel_table.h"
#include "analysis/kernel_vectors.h"
#include "analysis/metric_kernels.h"

namespace {

using namespace kernel_vectors;

// SSIM. With w(i, j) = g(i) g(j) and the weights summing to 1, the
// neighbourhood statistics follow from weighted sums of a, b, a^2 + b^2 and
// ab: vA + vB = E[a^2 + b^2] - mA^2 - mB^2 and cov = E[ab] - mA mB. The
// samples are taken about 128 (a zero outside the plane becomes -128), which
// keeps the squares small and the cancellation in the variances mild. Each
// input row, padded outside the plane, is filtered horizontally once into a
// ring of 11 rows; each output row takes the vertical 11-tap sum of the
// ring. For identical pictures numerator and denominator are formed by the
// same operations, so SSIM is exactly 1.

const double* ssim_taps() {
  static const struct Taps {
    double g[6];  // weight of offsets +k and -k
    Taps() {
      double sum = 0;
      for (int k = 0; k <= 5; ++k) {
        g[k] = std::exp(-(k * k) * 0.2222222222222222);
        sum += k == 0 ? g[k] : 2 * g[k];
      }
      for (double& v : g) v /= sum;
    }
  } taps;
  return taps.g;
}

constexpr int kSsimQuantities = 4;  // a, b, a^2 + b^2, ab
// Filtered rows kept: the 12 that two output rows need.
constexpr int kSsimRing = 12;
// Doubles of padding after each ring row, one cache line: without it, at the usual strip widths
// the rows lie a multiple of 1 KiB apart, and the twelve read at one column crowd into a few sets
// of the first-level cache.
constexpr size_t kSsimRingPad = 8;
// Plane rows ahead of the conversion whose samples are prefetched: a strip walks down rows a
// plane width apart and touches only a line or two of each, too little for the hardware to run
// ahead of it.
constexpr int kSsimPrefetchRows = 8;

struct SsimScratch {
  double* in[kSsimQuantities];  // one padded input row per quantity
  double* ring;                 // kSsimRing rows of kSsimQuantities x the strip's width
  double* outside_row;          // the filtered row above or below the plane
  double* sums[2];              // the vertical sums of two output rows, laid out as the ring rows
  size_t ring_stride;           // doubles from one ring row to the next (a row and kSsimRingPad)
};

// Four-lane views of a row from two aligned vectors: the lanes from 2 on (one cross-lane
// shuffle), and a view from 1 on between a vector and the one 2 lanes on (one in-lane shuffle).
KELO_INLINE v4d lanes_from_2(v4d low, v4d high) {
  return __builtin_shufflevector(low, high, 2, 3, 4, 5);
}
KELO_INLINE v4d lanes_from_1(v4d low, v4d from_2) {
  return __builtin_shufflevector(low, from_2, 1, 4, 3, 6);
}

// Eight-lane views of a row from two vectors: lanes k .. k + 7 of the pair, one shuffle.
template <int k>
KELO_INLINE v8d lanes_from(v8d low, v8d high) {
  return __builtin_shufflevector(low, high, k, k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k + 7);
}

// t[0..10] are ring rows -5..5.
template <class V>
KELO_INLINE V ssim_vertical_tap(const double* const* t, size_t at, const double* g) {
  return g[0] * load<V>(t[5] + at) + g[1] * (load<V>(t[4] + at) + load<V>(t[6] + at)) +
         g[2] * (load<V>(t[3] + at) + load<V>(t[7] + at)) +
         g[3] * (load<V>(t[2] + at) + load<V>(t[8] + at)) +
         g[4] * (load<V>(t[1] + at) + load<V>(t[9] + at)) +
         g[5] * (load<V>(t[0] + at) + load<V>(t[10] + at));
}

// The horizontal 11-tap sum of one quantity's input row: in[t] is column t - 5 of the strip,
// `in` on a 32-byte boundary. Output group x takes its eleven views in[x + k .. x + k + 3],
// k = 0..10. With whole 4-lane registers (AVX2) they come from registers: each step loads one
// aligned vector and forms the views k = 7..10 with three shuffles; the others are those of the
// step before, four columns on. Unaligned loads at every offset would cost about fifteen load
// slots a group (a third of them cross a cache line) and could not be forwarded from the stores
// of the row's conversion. The baseline build holds a four-lane vector in two registers, where
// the compiler builds such shuffles through memory; it loads the views.
// The eight-lane form of the views from registers: each step loads one aligned vector and forms
// seven views with one shuffle each. The sum of each view pair is formed as in the four-lane forms.
KELO_INLINE void ssim_horizontal_row8(const double* in, size_t width8, const double* g,
                                      double* out) {
  v8d v0 = load<v8d>(in), v8 = load<v8d>(in + 8);
  v8d v3 = lanes_from<3>(v0, v8), v4 = lanes_from<4>(v0, v8), v5 = lanes_from<5>(v0, v8),
      v6 = lanes_from<6>(v0, v8), v7 = lanes_from<7>(v0, v8);
  v8d v1 = lanes_from<1>(v0, v8), v2 = lanes_from<2>(v0, v8);
  for (size_t x = 0; x < width8; x += 8) {
    const v8d v16 = load<v8d>(in + x + 16);
    const v8d v9 = lanes_from<1>(v8, v16), v10 = lanes_from<2>(v8, v16);
    store(out + x, g[0] * v5 + g[1] * (v4 + v6) + g[2] * (v3 + v7) + g[3] * (v2 + v8) +
                       g[4] * (v1 + v9) + g[5] * (v0 + v10));
    v0 = v8;
    v1 = v9;
    v2 = v10;
    v3 = lanes_from<3>(v8, v16);
    v4 = lanes_from<4>(v8, v16);
    v5 = lanes_from<5>(v8, v16);
    v6 = lanes_from<6>(v8, v16);
    v7 = lanes_from<7>(v8, v16);
    v8 = v16;
  }
}

template <bool kViewsFromRegisters>
KELO_INLINE void ssim_horizontal_row(const double* in, size_t width4, const double* g,
                                     double* out) {
  if (!kViewsFromRegisters) {
    const double* centre = in + 5;
    for (size_t x = 0; x < width4; x += 4) {
      const double* p = centre + x;
      store4(out + x,
             g[0] * load4(p) + g[1] * (load4(p - 1) + load4(p + 1)) +
                 g[2] * (load4(p - 2) + load4(p + 2)) + g[3] * (load4(p - 3) + load4(p + 3)) +
                 g[4] * (load4(p - 4) + load4(p + 4)) + g[5] * (load4(p - 5) + load4(p + 5)));
    }
    return;
  }
  v4d v0 = load4(in), v4 = load4(in + 4), v8 = load4(in + 8);
  v4d v2 = lanes_from_2(v0, v4), v6 = lanes_from_2(v4, v8);
  v4d v1 = lanes_from_1(v0, v2), v3 = lanes_from_1(v2, v4), v5 = lanes_from_1(v4, v6),
      v7 = lanes_from_1(v6, v8);
  for (size_t x = 0; x < width4; x += 4) {
    const v4d v12 = load4(in + x + 12);
    const v4d v10 = lanes_from_2(v8, v12);
    const v4d v9 = lanes_from_1(v8, v10);
    store4(out + x, g[0] * v5 + g[1] * (v4 + v6) + g[2] * (v3 + v7) + g[3] * (v2 + v8) +
                        g[4] * (v1 + v9) + g[5] * (v0 + v10));
    v0 = v4;
    v1 = v5;
    v2 = v6;
    v3 = v7;
    v4 = v8;
    v5 = v9;
    v6 = v10;
    v7 = lanes_from_1(v10, v12);
    v8 = v12;
  }
}

// `width` is the strip's columns in whole vectors of V, the stride of the quantities in `out`.
template <class V, bool kViewsFromRegisters>
KELO_INLINE void ssim_horizontal_pass(double* const* in, size_t width, const double* g,
                                      double* out) {
  for (int q = 0; q < kSsimQuantities; ++q) {
    if constexpr (kLanes<V> == 8)
      ssim_horizontal_row8(in[q], width, g, out + q * width);
    else
      ssim_horizontal_row<kViewsFromRegisters>(in[q], width, g, out + q * width);
  }
}

// Plane row `row` about 128 into the padded input rows `in`; the columns outside the plane
// keep their outside values.
template <class V>
KELO_INLINE void ssim_convert_row(const uint8_t* a, const uint8_t* b, int plane_width, int row,
                                  const PaddedColumns& cols, double* const* in) {
  constexpr int kStep = int(kLanes<V>);
  const size_t at = static_cast<size_t>(row) * plane_width;
  const uint8_t* pa = a + at;
  const uint8_t* pb = b + at;
  // Indexed by plane column.
  double* ia = in[0] + cols.offset - cols.first;
  double* ib = in[1] + cols.offset - cols.first;
  double* iss = in[2] + cols.offset - cols.first;
  double* iab = in[3] + cols.offset - cols.first;
  int x = cols.first;
  for (; x + kStep <= cols.last; x += kStep) {
    const V va = load_bytes<V>(pa + x) - 128, vb = load_bytes<V>(pb + x) - 128;
    store(ia + x, va);
    store(ib + x, vb);
    store(iss + x, va * va + vb * vb);
    store(iab + x, va * vb);
  }
  for (; x < cols.last; ++x) {
    const double va = pa[x] - 128, vb = pb[x] - 128;
    ia[x] = va;
    ib[x] = vb;
    iss[x] = va * va + vb * vb;
    iab[x] = va * vb;
  }
}

// SSIM of four columns from the vertical sums of the four quantities about 128.
template <class V>
KELO_INLINE V ssim_of_sums(V sa, V sb, V sum_squares, V sum_products, V c1, V c2) {
  const V ma = sa + 128, mb = sb + 128;
  const V squares = ma * ma + mb * mb;
  const V variances = sum_squares - (sa * sa + sb * sb);
  return (2 * ma * mb + c1) * (2 * (sum_products - sa * sb) + c2) /
         ((squares + c1) * (variances + c2));
}

// The vertical sums of `count` output rows (one or two) of a strip, where t[r .. r + 10] are
// the filtered rows -5..5 of output row r, into sums[r]. Two rows at a time share ten of their
// eleven filtered rows, so each ring row is loaded once for both. The sums go through a row in
// memory rather than straight into the SSIM formula: fused, the two rows' formulas and lane
// sums did not fit in the registers beside the ring pointers and taps, and spilled.
template <class V>
KELO_INLINE void ssim_vertical_pass(const double* const* t, int count, size_t width,
                                    const double* g, double* const* sums) {
  constexpr size_t kStep = kLanes<V>;
  const size_t n = kSsimQuantities * width;
  // Both taps before either store: a store could alias the ring rows for all the compiler
  // knows, and would make it load them again for the second row.
  double* first = sums[0];
  double* second = sums[1];
  if (count == 2) {
    for (size_t x = 0; x < n; x += kStep) {
      const V upper = ssim_vertical_tap<V>(t, x, g), lower = ssim_vertical_tap<V>(t + 1, x, g);
      store(first + x, upper);
      store(second + x, lower);
    }
  } else {
    for (size_t x = 0; x < n; x += kStep) store(first + x, ssim_vertical_tap<V>(t, x, g));
  }
}

// SSIM of `count` output rows from their vertical sums, whose quantities lie `width` apart.
// Columns below `full` go into the four lane sums acc[r] (in the order of four-lane steps at
// every vector width), the group of four after them (the window's tail, in its last strip only)
// into the row's parts lane by lane; the last strip adds the lane sums as the row's last part.
template <class V>
KELO_INLINE void ssim_output_rows(double* const* sums, int count, size_t width, size_t width4,
                                  size_t full, size_t tail_lanes, v4d* acc, RowSum* rows,
                                  bool last) {
  constexpr size_t kStep = kLanes<V>;
  const V c1 = splat<V>(kSsimC1), c2 = splat<V>(kSsimC2);
  auto ssim_at = [&](const double* q, size_t x) KELO_LAMBDA_INLINE {
    return ssim_of_sums(load<V>(q + x), load<V>(q + width + x), load<V>(q + 2 * width + x),
                        load<V>(q + 3 * width + x), c1, c2);
  };
  for (int r = 0; r < count; ++r) {
    const double* q = sums[r];
    v4d lanes = load4(reinterpret_cast<const double*>(acc + r));
    size_t x = 0;
    for (; x + kStep <= full; x += kStep) add_in_column_order(lanes, ssim_at(q, x));
    if (x < width4) {  // whole groups of four short of a vector, then perhaps the tail
      const V rest = ssim_at(q, x);
      for (size_t group = 0; x + 4 * group < width4; ++group) {
        const v4d four = quarter(rest, group);
        if (x + 4 * group < full) {
          lanes += four;
          continue;
        }
        for (size_t lane = 0; lane < tail_lanes; ++lane) rows[r].part[rows[r].parts++] = four[lane];
      }
    }
    store4(reinterpret_cast<double*>(acc + r), lanes);
    if (last) rows[r].part[rows[r].parts++] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }
}

// One strip of the window, sw: its columns, all the window's rows. acc[r] carries the four lane
// sums of window row r from strip to strip; the strip's first `full` columns belong to whole
// groups of four of the window, the rest (in the last strip only) are the window's tail, which
// goes into the row's parts one by one. The last strip adds the lane sums as the row's last
// part. Strips start at multiples of four columns from the window's left edge, so each column
// meets the same lane and the same order of additions as in one strip over the whole width.
// The rows are laid out in whole vectors of V.
template <class V, bool kViewsFromRegisters>
KELO_INLINE void ssim_strip_body(const uint8_t* a, const uint8_t* b, int plane_width,
                                 int plane_height, SampleWindow sw, const SsimScratch& s,
                                 size_t width4, size_t full, v4d* acc, RowSum* rows_out,
                                 bool last) {
  // A local copy of the taps: the stores into the rows cannot alias it, so the taps stay in
  // registers instead of being loaded again after every store.
  double g[6];
  std::memcpy(g, ssim_taps(), sizeof g);
  const size_t width = round_up_lanes<V>(width4);
  const PaddedColumns cols(sw.x, sw.width, 5, plane_width);
  // The input rows still hold only the values of samples outside the
  // plane: filtered, they give the row outside the plane.
  ssim_horizontal_pass<V, kViewsFromRegisters>(s.in, width, g, s.outside_row);
  const int top = sw.y - 5, bottom = sw.y + sw.height + 5;  // the input rows [top, bottom)
  auto inside = [&](int r) { return r >= 0 && r < plane_height; };
  // Input row r converted and filtered into the ring.
  auto filter = [&](int r) KELO_LAMBDA_INLINE -> const double* {
    const int ahead = r + kSsimPrefetchRows;
    if (ahead < bottom && inside(ahead)) {
      const size_t at = static_cast<size_t>(ahead) * plane_width;
      for (int x = cols.first; x < cols.last + 63; x += 64) {
        const int c = std::min(x, cols.last - 1);
        __builtin_prefetch(a + at + c);
        __builtin_prefetch(b + at + c);
      }
    }
    if (!inside(r)) return s.outside_row;
    ssim_convert_row<V>(a, b, plane_width, r, cols, s.in);
    double* out = s.ring + static_cast<size_t>((r - top) % kSsimRing) * s.ring_stride;
    ssim_horizontal_pass<V, kViewsFromRegisters>(s.in, width, g, out);
    return out;
  };
  const double* t[kSsimRing];  // the filtered rows y - 5 .. y + 6
  for (int k = 0; k < 10; ++k) t[k] = filter(top + k);
  const size_t tail_lanes = static_cast<size_t>(sw.width) - std::min<size_t>(full, sw.width);
  int y = sw.y;
  for (; y + 2 <= sw.y + sw.height; y += 2) {
    t[10] = filter(y + 5);
    t[11] = filter(y + 6);
    ssim_vertical_pass<V>(t, 2, width, g, s.sums);
    ssim_output_rows<V>(s.sums, 2, width, width4, full, tail_lanes, acc + (y - sw.y),
                        rows_out + (y - sw.y), last);
    std::copy(t + 2, t + kSsimRing, t);
  }
  if (y < sw.y + sw.height) {
    t[10] = filter(y + 5);
    ssim_vertical_pass<V>(t, 1, width, g, s.sums);
    ssim_output_rows<V>(s.sums, 1, width, width4, full, tail_lanes, acc + (y - sw.y),
                        rows_out + (y - sw.y), last);
  }
}

// Samples outside the plane are 0, that is -128 about 128.
constexpr double kSsimOutside[kSsimQuantities] = {-128, -128, 2 * 128 * 128, 128 * 128};

// The window in strips of `strip` columns (a multiple of 4) from left to right. The input rows
// are set back to the outside values before each strip, since the strip before wrote plane
// samples where this one may need them.
template <class V, bool kViewsFromRegisters>
KELO_INLINE void ssim_strips_body(const uint8_t* a, const uint8_t* b, int plane_width,
                                  int plane_height, SampleWindow w, const SsimScratch& s,
                                  size_t padded, int strip, v4d* acc, RowSum* rows_out) {
  const size_t full = static_cast<size_t>(w.width) & ~size_t(3);
  for (int r = 0; r < w.height; ++r) rows_out[r].parts = 0;
  for (int x0 = 0; x0 < w.width; x0 += strip) {
    const SampleWindow sw{w.x + x0, w.y, std::min(strip, w.width - x0), w.height};
    for (int q = 0; q < kSsimQuantities; ++q) std::fill(s.in[q], s.in[q] + padded, kSsimOutside[q]);
    const size_t strip_full =
        full > static_cast<size_t>(x0) ? std::min(full - x0, static_cast<size_t>(sw.width)) : 0;
    ssim_strip_body<V, kViewsFromRegisters>(a, b, plane_width, plane_height, sw, s,
                                            round_up4(sw.width), strip_full, acc, rows_out,
                                            x0 + strip >= w.width);
  }
}

void ssim_sum_generic(const uint8_t* a, const uint8_t* b, int pw, int ph, SampleWindow w,
                      const SsimScratch& s, size_t padded, int strip, v4d* acc, RowSum* rows) {
  ssim_strips_body<v4d, false>(a, b, pw, ph, w, s, padded, strip, acc, rows);
}
#if KELO_WIDER_LEVELS
KELO_TARGET_AVX2 void ssim_sum_avx2(const uint8_t* a, const uint8_t* b, int pw, int ph,
                                    SampleWindow w, const SsimScratch& s, size_t padded, int strip,
                                    v4d* acc, RowSum* rows) {
  ssim_strips_body<v4d, true>(a, b, pw, ph, w, s, padded, strip, acc, rows);
}
KELO_TARGET_AVX512 void ssim_sum_avx512(const uint8_t* a, const uint8_t* b, int pw, int ph,
                                        SampleWindow w, const SsimScratch& s, size_t padded,
                                        int strip, v4d* acc, RowSum* rows) {
  ssim_strips_body<v8d, true>(a, b, pw, ph, w, s, padded, strip, acc, rows);
}
#endif

using SsimStripsBody = void (*)(const uint8_t* a, const uint8_t* b, int pw, int ph, SampleWindow w,
                                const SsimScratch& s, size_t padded, int strip, v4d* acc,
                                RowSum* rows);

template <SsimStripsBody body>
int ssim_row_sums_in_strips_with(const uint8_t* a, const uint8_t* b, int plane_width,
                                 int plane_height, SampleWindow window, RowSum* rows,
                                 int strip_columns) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  if (window_empty(w)) return 0;
  const int strip = strip_columns > 0 ? (strip_columns + 3) & ~3 : w.width;
  // The rows' layout: the widest strip in whole vectors of eight, which every build's vectors
  // divide. The buffer starts on a 64-byte boundary and every row a multiple of 64 bytes after
  // it (width and the pads are multiples of 8), so that no aligned load crosses a cache line.
  // The input rows take the 5 columns of the neighbourhood on either side and the vector the
  // views from registers load past the last.
  const size_t width = round_up_lanes<v8d>(static_cast<size_t>(std::min(strip, w.width)));
  const size_t padded = width + 16;
  const size_t ring_row = kSsimQuantities * width + kSsimRingPad;
  const size_t acc_doubles = 4 * static_cast<size_t>(w.height);
  const size_t doubles = kSsimQuantities * padded + (kSsimRing + 3) * ring_row + acc_doubles;
  double* base = scratch(doubles + 8);
  base += (8 - (reinterpret_cast<uintptr_t>(base) / sizeof(double)) % 8) % 8;
  SsimScratch s;
  for (int q = 0; q < kSsimQuantities; ++q) s.in[q] = base + q * padded;
  s.ring = base + kSsimQuantities * padded;
  s.outside_row = s.ring + kSsimRing * ring_row;
  s.ring_stride = ring_row;
  // The lane sums start at 0 (the scratch comes zeroed).
  s.sums[0] = s.outside_row + ring_row;
  s.sums[1] = s.sums[0] + ring_row;
  double* acc_start = s.sums[1] + ring_row;
  body(a, b, plane_width, plane_height, w, s, padded, strip, reinterpret_cast<v4d*>(acc_start),
       rows);
  return w.height;
}

}  // namespace

void fill_ssim_kernels(KernelTable& table, [[maybe_unused]] CpuLevel level) {
  table.ssim_row_sums = ssim_row_sums_in_strips_with<ssim_sum_generic>;
#if KELO_WIDER_LEVELS
  if (level >= CpuLevel::avx2) table.ssim_row_sums = ssim_row_sums_in_strips_with<ssim_sum_avx2>;
  if (level >= CpuLevel::avx512)
    table.ssim_row_sums = ssim_row_sums_in_strips_with<ssim_sum_avx512>;
#endif
}

int ssim_row_sums(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                  SampleWindow window, RowSum* rows) {
  return kernels().ssim_row_sums(a, b, plane_width, plane_height, window, rows, kSsimStripColumns);
}

int ssim_row_sums_in_strips(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                            SampleWindow window, RowSum* rows, int strip_columns) {
  return kernels().ssim_row_sums(a, b, plane_width, plane_height, window, rows, strip_columns);
}

MetricSum ssim_window_sum(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                          SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  MetricSum result;
  if (window_empty(w)) return result;
  RowSum* rows = thread_buffer<RowSum>(w.height);
  result.sum = fold_row_sums(rows, ssim_row_sums(a, b, plane_width, plane_height, w, rows));
  result.count = static_cast<int64_t>(w.width) * w.height;
  return result;
}
