// The kernel-selection table and the one check of its entries, in the manner of dav1d's checkasm:
// every entry is registered once, with its reference form (a function of the entry's own type)
// and a generator of inputs; each registered entry of every level this CPU has runs against its
// reference on every input. An entry of the table without a registration fails, so no kernel
// goes unchecked: adding a kernel is one registration here.
#include "analysis/kernel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "analysis/deep_metrics.h"
#include "analysis/difference_kernels.h"
#include "analysis/filters.h"
#include "analysis/information_reference.h"
#include "analysis/metric_kernels.h"
#include "analysis/metric_reference.h"
#include "analysis/vmaf_features.h"

namespace {

constexpr CpuLevel kLevels[] = {CpuLevel::portable, CpuLevel::avx2, CpuLevel::avx512};

// ---------------------------------------------------------------------------------------------
// The registry.

// One registered entry: where it sits in the table, and the check of one level's build of it.
struct KernelCheck {
  std::string name;
  size_t offset;  // of the entry in KernelTable
  size_t size;
  std::function<void(const KernelTable&)> check;
};

// How an entry is checked: `call` runs a build of the entry (the table's, or the reference) on
// one generated case and returns what it yields; `agree` holds the build's result to the
// reference's.
template <class Entry, class Case, class Result>
struct Registration {
  const char* name;
  Entry KernelTable::*entry;
  Entry reference;
  std::vector<Case> (*cases)();
  Result (*call)(Entry kernel, const Case& c);
  testing::AssertionResult (*agree)(const Result& build, const Result& reference);
};

// With `same_bits`, an entry whose builds must all give the portable build's bits (the reference
// takes its sums in another order) is held to that too.
template <class Entry, class Case, class Result>
KernelCheck registered(const Registration<Entry, Case, Result>& r,
                       testing::AssertionResult (*same_bits)(const Result& build,
                                                             const Result& portable) = nullptr) {
  static const KernelTable layout{};
  const size_t offset = size_t(reinterpret_cast<const char*>(&(layout.*r.entry)) -
                               reinterpret_cast<const char*>(&layout));
  return {r.name, offset, sizeof(Entry), [r, same_bits](const KernelTable& table) {
            const Entry kernel = table.*r.entry;
            const Entry portable = kernel_table(CpuLevel::portable).*r.entry;
            ASSERT_NE(kernel, nullptr) << "the level fills no " << r.name;
            const std::vector<Case> cases = r.cases();
            ASSERT_FALSE(cases.empty());
            for (size_t n = 0; n < cases.size(); ++n) {
              const Result build = r.call(kernel, cases[n]);
              ASSERT_TRUE(r.agree(build, r.call(r.reference, cases[n])))
                  << r.name << ", case " << n << ": " << cases[n].describe();
              if (same_bits != nullptr) {
                ASSERT_TRUE(same_bits(build, r.call(portable, cases[n])))
                    << r.name << " against the portable build, case " << n << ": "
                    << cases[n].describe();
              }
            }
          }};
}

// ---------------------------------------------------------------------------------------------
// Inputs.

using Rng = std::mt19937;
int pick(Rng& rng, int n) { return int(rng() % unsigned(n)); }

// Samples of a pair of 8-bit pictures, by kind: anything, crowded near 0 or 255, the two
// extremes only, or smooth with light noise (b near a).
enum class Samples { any, near_0, near_255, extremes, smooth, count };
void eight_bit_pair(Samples kind, int x, int y, Rng& rng, uint8_t& a, uint8_t& b) {
  int va = 0, vb = 0;
  switch (kind) {
    case Samples::any:
    case Samples::count:
      va = pick(rng, 256), vb = pick(rng, 256);
      break;
    case Samples::near_0:
      va = pick(rng, 4), vb = pick(rng, 4) == 0 ? pick(rng, 4) : va;
      break;
    case Samples::near_255:
      va = 252 + pick(rng, 4), vb = pick(rng, 8) == 0 ? pick(rng, 256) : 252 + pick(rng, 4);
      break;
    case Samples::extremes:
      va = 255 * pick(rng, 2), vb = 255 * pick(rng, 2);
      break;
    case Samples::smooth:
      va = 128 + int(100 * std::sin(x * 0.3) * std::cos(y * 0.2)) + pick(rng, 3);
      vb = std::clamp(va + pick(rng, 5) - 2, 0, 255);
      break;
  }
  a = uint8_t(va), b = uint8_t(vb);
}

void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// A row pair and the squared-error columns, for the difference rows; `bits` 8 for one-byte
// samples, else two bytes each.
struct RowCase {
  std::vector<uint8_t> a, b;
  size_t width, ssd_first, ssd_last;
  int mode, bits;
  std::string describe() const {
    return std::to_string(bits) + " bits, width " + std::to_string(width) + ", columns " +
           std::to_string(ssd_first) + ".." + std::to_string(ssd_last) + ", mode " +
           std::to_string(mode);
  }
};

// Rows of every width up to past a few vectors, then wider ones, squared-error columns
// anywhere (empty, whole, at either end), both modes.
RowCase row_case(int trial, int bits, Rng& rng) {
  RowCase c;
  c.bits = bits;
  c.width = size_t(trial < 200 ? trial : 1 + pick(rng, 300));
  c.mode = trial % 2;
  size_t first = size_t(pick(rng, int(c.width) + 1)), last = size_t(pick(rng, int(c.width) + 1));
  if (first > last) std::swap(first, last);
  if (trial % 7 == 0) first = 0, last = c.width;
  c.ssd_first = first, c.ssd_last = last;
  return c;
}

std::vector<RowCase> eight_bit_rows() {
  Rng rng(99);
  std::vector<RowCase> cases;
  for (int trial = 0; trial < 3000; ++trial) {
    RowCase c = row_case(trial, 8, rng);
    c.a.resize(c.width), c.b.resize(c.width);
    const Samples kind = Samples(trial % int(Samples::smooth));
    for (size_t i = 0; i < c.width; ++i) eight_bit_pair(kind, int(i), 0, rng, c.a[i], c.b[i]);
    cases.push_back(std::move(c));
  }
  // Squares of 255 over a row long enough that 32-bit lanes would overflow without their flush.
  const size_t long_row = size_t(1) << 20;
  cases.push_back({std::vector<uint8_t>(long_row, 0), std::vector<uint8_t>(long_row, 255), long_row,
                   0, long_row, 1, 8});
  return cases;
}

// Two-byte rows at every depth from 9 to 16 bits: samples anywhere in the depth's range, at its
// extremes (differences of +-L, whose squares need all 32 bits at 16 bits), or anywhere in 16
// bits whatever the depth (a 10-bit file written with 16-bit values).
std::vector<RowCase> deep_rows() {
  Rng rng(7);
  std::vector<RowCase> cases;
  for (int trial = 0; trial < 2000; ++trial) {
    RowCase c = row_case(trial % 200 == 0 ? trial / 200 : trial, 9 + trial % 8, rng);
    const uint32_t peak = (uint32_t(1) << c.bits) - 1;
    c.a.resize(2 * c.width), c.b.resize(2 * c.width);
    for (size_t i = 0; i < c.width; ++i) {
      uint32_t va, vb;
      switch (trial % 3) {
        case 0:
          va = uint32_t(pick(rng, 2)) * peak, vb = uint32_t(pick(rng, 2)) * peak;
          break;
        case 1:
          va = rng() % (peak + 1), vb = pick(rng, 4) == 0 ? va : rng() % (peak + 1);
          break;
        default:
          va = rng() & 0xffff, vb = pick(rng, 4) == 0 ? va : rng() & 0xffff;
      }
      put16(&c.a[2 * i], va), put16(&c.b[2 * i], vb);
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// A pair of 8-bit planes with 16 spare rows of junk below them (nothing outside the plane may
// matter), a window anywhere about it, and the chunk or strip width a row-sum kernel takes.
struct PlaneCase {
  int width, height;
  std::vector<uint8_t> a, b;
  SampleWindow window;
  int columns;  // chunk (IDM) or strip (SSIM) width; 0 for one over the whole window
  IdmKind kind = IdmKind::idm;
  std::string describe() const {
    return "plane " + std::to_string(width) + "x" + std::to_string(height) + ", window " +
           std::to_string(window.x) + "," + std::to_string(window.y) + " " +
           std::to_string(window.width) + "x" + std::to_string(window.height) + ", columns " +
           std::to_string(columns) + ", IDM kind " + std::to_string(int(kind));
  }
};

PlaneCase plane_case(int width, int height, Samples kind, SampleWindow window, Rng& rng) {
  PlaneCase c{width, height, {}, {}, window, 0};
  const size_t samples = size_t(width) * height, spare = size_t(width) * 16;
  c.a.resize(samples + spare), c.b.resize(samples + spare);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      eight_bit_pair(kind, x, y, rng, c.a[i], c.b[i]);
    }
  std::fill(c.a.begin() + long(samples), c.a.end(), uint8_t(rng()));
  std::fill(c.b.begin() + long(samples), c.b.end(), uint8_t(rng()));
  return c;
}

// Planes smaller than a neighbourhood up to wider than a strip and a chunk, odd widths, windows
// anywhere (corners, edges, overhangs, single samples, empty), the chunk or strip widths
// `columns` in turn, and whole natural pictures wider than the default chunk.
std::vector<PlaneCase> plane_cases(std::initializer_list<int> columns) {
  Rng rng(2024);
  std::vector<PlaneCase> cases;
  const std::vector<int> widths(columns);
  for (int trial = 0; trial < 400; ++trial) {
    const int w = 1 + pick(rng, trial % 8 == 0 ? 300 : 37), h = 1 + pick(rng, 29);
    const SampleWindow window{pick(rng, w + 8) - 4, pick(rng, h + 8) - 4, pick(rng, w + 6),
                              pick(rng, h + 6)};
    cases.push_back(plane_case(w, h, Samples(trial % int(Samples::count)), window, rng));
    cases.back().columns = widths[size_t(trial) % widths.size()];
  }
  for (int w : {203, 301}) {
    cases.push_back(plane_case(w, 61, Samples::smooth, {0, 0, w, 61}, rng));
    cases.back().columns = widths.back();
  }
  return cases;
}

// The row sums of a window as the means of its rows (each row's parts folded over the window's
// width), and how many rows there are.
struct RowMeans {
  int rows;
  std::vector<double> means;
};
RowMeans row_means(int rows, const std::vector<RowSum>& sums, const PlaneCase& c) {
  const int width = intersect_window(c.window, c.width, c.height).width;
  RowMeans result{rows, {}};
  for (int r = 0; r < rows; ++r) result.means.push_back(fold_row_sums(&sums[size_t(r)], 1) / width);
  return result;
}

// The fast and the reference row means agree within `tolerance`, relative to the value where
// it is above 1: the fast kernels take their sums in another order than the direct forms.
testing::AssertionResult close_row_means(const RowMeans& build, const RowMeans& reference,
                                         double tolerance) {
  if (build.rows != reference.rows)
    return testing::AssertionFailure() << build.rows << " rows, not " << reference.rows;
  for (int r = 0; r < build.rows; ++r) {
    const double f = build.means[size_t(r)], e = reference.means[size_t(r)];
    if (!(std::fabs(f - e) <= tolerance * std::max(1.0, std::fabs(e))))
      return testing::AssertionFailure() << "row " << r << ": " << f << ", not " << e;
  }
  return testing::AssertionSuccess();
}

// Row means equal bit for bit.
testing::AssertionResult same_row_means(const RowMeans& build, const RowMeans& portable) {
  return close_row_means(build, portable, 0.0);
}

// ---------------------------------------------------------------------------------------------
// The registrations, one per entry.

struct RowResult {
  std::vector<uint8_t> out;  // the row written, and the byte behind it
  RowDifference r;
};
testing::AssertionResult same_row(const RowResult& build, const RowResult& reference) {
  if (build.out != reference.out) return testing::AssertionFailure() << "the rows differ";
  if (build.r.ssd != reference.r.ssd)
    return testing::AssertionFailure() << "ssd " << build.r.ssd << ", not " << reference.r.ssd;
  if (build.r.differs != reference.r.differs)
    return testing::AssertionFailure() << "the differs flag";
  return testing::AssertionSuccess();
}

using DifferenceRowEntry = decltype(KernelTable::difference_row);
const Registration<DifferenceRowEntry, RowCase, RowResult> kDifferenceRow{
    "difference_row",
    &KernelTable::difference_row,
    difference_row_reference,
    eight_bit_rows,
    [](DifferenceRowEntry kernel, const RowCase& c) {
      RowResult result{std::vector<uint8_t>(c.width + 1, 7), {}};
      result.r = kernel(c.a.data(), c.b.data(), result.out.data(), c.width, c.mode, c.ssd_first,
                        c.ssd_last);
      return result;
    },
    same_row};

using DeepDifferenceRowEntry = decltype(KernelTable::deep_difference_row);
const Registration<DeepDifferenceRowEntry, RowCase, RowResult> kDeepDifferenceRow{
    "deep_difference_row",
    &KernelTable::deep_difference_row,
    deep_difference_row_reference,
    deep_rows,
    [](DeepDifferenceRowEntry kernel, const RowCase& c) {
      RowResult result{std::vector<uint8_t>(2 * c.width + 2, 7), {}};
      result.r = kernel(c.a.data(), c.b.data(), result.out.data(), c.width, c.mode, c.bits,
                        c.ssd_first, c.ssd_last);
      return result;
    },
    same_row};

using WindowSsdEntry = decltype(KernelTable::window_ssd);
SsdSum window_ssd_reference(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                            SampleWindow window) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  SsdSum s;
  s.ssd = uint64_t(reference_ssd(a, b, plane_width, plane_height, window));
  s.count = int64_t(w.width) * w.height;
  return s;
}
const Registration<WindowSsdEntry, PlaneCase, SsdSum> kWindowSsd{
    "window_ssd",
    &KernelTable::window_ssd,
    window_ssd_reference,
    [] { return plane_cases({0}); },
    [](WindowSsdEntry kernel, const PlaneCase& c) {
      return kernel(c.a.data(), c.b.data(), c.width, c.height, c.window);
    },
    [](const SsdSum& build, const SsdSum& reference) {
      if (build.ssd == reference.ssd && build.count == reference.count)
        return testing::AssertionSuccess();
      return testing::AssertionFailure()
             << "ssd " << build.ssd << " over " << build.count << ", not " << reference.ssd
             << " over " << reference.count;
    }};

// The reference row sums of a neighbourhood metric: each row of the window measured alone.
template <class WindowSum>
int reference_row_sums(WindowSum window_sum, int plane_width, int plane_height, SampleWindow window,
                       RowSum* rows) {
  const SampleWindow w = intersect_window(window, plane_width, plane_height);
  if (window_empty(w)) return 0;
  for (int r = 0; r < w.height; ++r)
    rows[r] = {{window_sum(SampleWindow{w.x, w.y + r, w.width, 1}).sum}, 1};
  return w.height;
}

using IdmRowSumsEntry = decltype(KernelTable::idm_row_sums);
int idm_row_sums_reference(IdmKind kind, const uint8_t* a, const uint8_t* b, int plane_width,
                           int plane_height, SampleWindow window, RowSum* rows, int) {
  return reference_row_sums(
      [&](SampleWindow row) {
        return reference_idm_window_sum(kind, a, b, plane_width, plane_height, row);
      },
      plane_width, plane_height, window, rows);
}
// Every plane case for each of the three kinds.
std::vector<PlaneCase> idm_cases() {
  std::vector<PlaneCase> cases;
  for (IdmKind kind : {IdmKind::idm, IdmKind::idm0, IdmKind::idm1})
    for (PlaneCase& c : plane_cases({0, 4, 8, 36, kIdmChunkColumns})) {
      c.kind = kind;
      cases.push_back(std::move(c));
    }
  return cases;
}
const Registration<IdmRowSumsEntry, PlaneCase, RowMeans> kIdmRowSums{
    "idm_row_sums",
    &KernelTable::idm_row_sums,
    idm_row_sums_reference,
    idm_cases,
    [](IdmRowSumsEntry kernel, const PlaneCase& c) {
      std::vector<RowSum> rows(size_t(c.height));
      return row_means(kernel(c.kind, c.a.data(), c.b.data(), c.width, c.height, c.window,
                              rows.data(), c.columns),
                       rows, c);
    },
    [](const RowMeans& build, const RowMeans& reference) {
      return close_row_means(build, reference, 1e-10);
    }};

using SsimRowSumsEntry = decltype(KernelTable::ssim_row_sums);
int ssim_row_sums_reference(const uint8_t* a, const uint8_t* b, int plane_width, int plane_height,
                            SampleWindow window, RowSum* rows, int) {
  return reference_row_sums(
      [&](SampleWindow row) {
        return reference_ssim_window_sum(a, b, plane_width, plane_height, row);
      },
      plane_width, plane_height, window, rows);
}
const Registration<SsimRowSumsEntry, PlaneCase, RowMeans> kSsimRowSums{
    "ssim_row_sums",
    &KernelTable::ssim_row_sums,
    ssim_row_sums_reference,
    [] {
      return plane_cases({0, 4, 8, 36, kSsimStripColumns});
    },
    [](SsimRowSumsEntry kernel, const PlaneCase& c) {
      std::vector<RowSum> rows(size_t(c.height));
      return row_means(
          kernel(c.a.data(), c.b.data(), c.width, c.height, c.window, rows.data(), c.columns), rows,
          c);
    },
    [](const RowMeans& build, const RowMeans& reference) {
      return close_row_means(build, reference, 1e-12);
    }};

// SSIM of two-byte samples: the separable sums one position at a time, bit for bit, at every
// depth, on planes narrower and wider than a strip, windows anywhere (edges, overhangs, single
// samples, tails of 1 to 3), samples anywhere or at the depth's extremes.
struct DeepPlaneCase {
  int width, height, bits;
  std::vector<uint8_t> a, b;
  SampleWindow window;
  PlaneView view(const std::vector<uint8_t>& bytes) const {
    return {const_cast<uint8_t*>(bytes.data()), uint32_t(width), uint32_t(height),
            size_t(width) * 2};
  }
  std::string describe() const {
    return std::to_string(bits) + " bits, plane " + std::to_string(width) + "x" +
           std::to_string(height) + ", window " + std::to_string(window.x) + "," +
           std::to_string(window.y) + " " + std::to_string(window.width) + "x" +
           std::to_string(window.height);
  }
};
std::vector<DeepPlaneCase> deep_plane_cases() {
  Rng rng(91);
  std::vector<DeepPlaneCase> cases;
  for (int trial = 0; trial < 80; ++trial) {
    DeepPlaneCase c;
    c.bits = 9 + trial % 8;
    c.width = 1 + pick(rng, trial % 4 == 0 ? 12 : 200), c.height = 1 + pick(rng, 30);
    const uint32_t peak = (uint32_t(1) << c.bits) - 1;
    c.a.resize(size_t(c.width) * c.height * 2), c.b.resize(c.a.size());
    for (size_t i = 0; i < c.a.size(); i += 2) {
      const uint32_t va = trial % 3 == 0 ? peak * uint32_t(pick(rng, 2)) : rng() % (peak + 1);
      put16(&c.a[i], va);
      put16(&c.b[i], std::min<uint32_t>(peak, va + uint32_t(pick(rng, 40))));
    }
    c.window = {pick(rng, c.width + 6) - 3, pick(rng, c.height + 6) - 3, 1 + pick(rng, c.width + 6),
                1 + pick(rng, c.height + 6)};
    cases.push_back(std::move(c));
  }
  return cases;
}
struct DeepRowSums {
  int rows;
  std::vector<double> sums;
};
using DeepSsimRowSumsEntry = decltype(KernelTable::deep_ssim_row_sums);
const Registration<DeepSsimRowSumsEntry, DeepPlaneCase, DeepRowSums> kDeepSsimRowSums{
    "deep_ssim_row_sums",
    &KernelTable::deep_ssim_row_sums,
    reference_deep_ssim_row_sums,
    deep_plane_cases,
    [](DeepSsimRowSumsEntry kernel, const DeepPlaneCase& c) {
      DeepRowSums result{0, std::vector<double>(size_t(c.height) + 6, -7.0)};
      result.rows = kernel(c.view(c.a), c.view(c.b), c.window, c.bits, result.sums.data());
      return result;
    },
    [](const DeepRowSums& build, const DeepRowSums& reference) {
      if (build.rows != reference.rows)
        return testing::AssertionFailure() << build.rows << " rows, not " << reference.rows;
      for (int r = 0; r < build.rows; ++r)
        if (build.sums[size_t(r)] != reference.sums[size_t(r)])
          return testing::AssertionFailure() << "row " << r << ": " << build.sums[size_t(r)]
                                             << ", not " << reference.sums[size_t(r)];
      return testing::AssertionSuccess();
    }};

// Filter 1 over planes narrower and wider than a block of the widest vectors, radii from 2 to
// the largest, with and without the centre, gains that wrap, and flat, full, checkered and
// random content: the direct form's sum, levels and mask, bit for bit.
struct FilterCase {
  int width, height;
  InformationWeights weights;
  int32_t gain;
  std::vector<uint8_t> plane;
  std::vector<double> padded;
  std::string describe() const {
    return std::to_string(width) + "x" + std::to_string(height) + ", radius " +
           std::to_string(weights.radius) + ", gain " + std::to_string(gain);
  }
};
std::vector<FilterCase> filter_cases() {
  enum Content { random, zeros, full, checker };
  struct Shape {
    int width, height, radius;
    bool centre;
    int32_t gain;
    Content content;
  };
  const Shape shapes[] = {
      {1, 1, 2, false, 16, random},    {5, 3, 4, false, 16, random},
      {37, 23, 2, false, 16, random},  {37, 23, 2, true, 7, random},
      {37, 23, 5, false, 300, random}, {37, 23, 16, false, 16, random},
      {9, 40, 16, true, 16, checker},  {20, 11, 3, false, 16, zeros},
      {20, 11, 3, false, 16, full},    {33, 17, 2, false, 1000, checker},
      {130, 9, 3, false, 16, random},
  };
  Rng rng(7);
  std::vector<FilterCase> cases;
  for (const Shape& s : shapes) {
    FilterCase c{s.width, s.height, information_weights(s.radius, s.centre), s.gain, {}, {}};
    c.plane.resize(size_t(s.width) * s.height);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        c.plane[size_t(y) * s.width + x] = s.content == random  ? uint8_t(rng())
                                           : s.content == zeros ? 0
                                           : s.content == full  ? 255
                                           : (x + y) % 2        ? 255
                                                                : 0;
    c.padded.resize(padded_plane_samples(s.width, s.height, s.radius));
    pad_plane(c.plane.data(), s.width, s.height, s.radius, c.padded.data());
    cases.push_back(std::move(c));
  }
  return cases;
}
using InformationPlaneEntry = decltype(KernelTable::information_plane);
// The direct form over the samples the padded copy holds.
double information_plane_reference(const double* padded, uint32_t width, uint32_t height,
                                   const InformationWeights& weights, int32_t gain, uint8_t* info,
                                   uint8_t* mask) {
  const int r = weights.radius;
  const size_t stride = padded_stride(width, r);
  std::vector<uint8_t> plane(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      plane[size_t(y) * width + x] = uint8_t(padded[(y + size_t(r)) * stride + x + size_t(r)]);
  return reference::information_plane(plane.data(), int(width), int(height), r,
                                      weights.weight[r][r] != 0.0, gain, info, mask);
}
struct FilterResult {
  double sum;
  std::vector<uint8_t> info, mask;
};
const Registration<InformationPlaneEntry, FilterCase, FilterResult> kInformationPlane{
    "information_plane",
    &KernelTable::information_plane,
    information_plane_reference,
    filter_cases,
    [](InformationPlaneEntry kernel, const FilterCase& c) {
      FilterResult result{0, std::vector<uint8_t>(c.plane.size()),
                          std::vector<uint8_t>(c.plane.size())};
      result.sum = kernel(c.padded.data(), uint32_t(c.width), uint32_t(c.height), c.weights, c.gain,
                          result.info.data(), result.mask.data());
      return result;
    },
    [](const FilterResult& build, const FilterResult& reference) {
      if (build.sum != reference.sum)
        return testing::AssertionFailure() << "sum " << build.sum << ", not " << reference.sum;
      if (build.info != reference.info) return testing::AssertionFailure() << "the levels differ";
      if (build.mask != reference.mask) return testing::AssertionFailure() << "the masks differ";
      return testing::AssertionSuccess();
    }};

// The VMAF extractors' loops: every build against the portable one, whose figures the VMAF
// tests hold to libvmaf's. A registration's reference of nullptr stands for the portable build
// (the table of a level is not to be made before the program's start).
//
// The contents reach each branch of the per-sample steps: texture with grain; flat blocks (VIF's
// variances below the noise, ADM's zero coefficients); a negative of the reference (negative
// covariance, restored parts of the opposite sign); and a contrast enhancement (gains above 1,
// coefficients at the same angle, which the gain limit holds). VIF and ADM are each taken with
// the default model's gain limit and the "neg" model's.
enum class VmafContent { texture, flat_blocks, negative, enhanced };
struct VmafCase {
  VmafLuma ref, dist;
  VmafContent content;
  std::string describe() const {
    static const char* const kContents[] = {"texture", "flat blocks", "negative", "enhanced"};
    return std::to_string(ref.width) + "x" + std::to_string(ref.height) + ", " +
           std::to_string(ref.bit_depth) + " bits, " + kContents[int(content)];
  }
};
int vmaf_distorted(VmafContent content, int r, int x, int y, int peak, std::mt19937& rng) {
  std::uniform_int_distribution<int> grain(-peak / 16, peak / 16);
  switch (content) {
    case VmafContent::texture:
      return r + grain(rng);
    case VmafContent::flat_blocks:
      return ((x / 8 + y / 8) % 3 == 0) ? r + grain(rng) / 4 : r;
    case VmafContent::negative:
      return peak - r + grain(rng) / 2;
    case VmafContent::enhanced:
      return peak / 2 + (r - peak / 2) * 3 / 2 + grain(rng) / 8;
  }
  return r;
}
std::vector<VmafCase> vmaf_cases() {
  const struct {
    uint32_t w, h;
    int depth;
  } shapes[] = {{33, 33, 8}, {71, 45, 8}, {97, 61, 10}, {128, 72, 16}, {200, 34, 12}};
  const VmafContent contents[] = {VmafContent::texture, VmafContent::flat_blocks,
                                  VmafContent::negative, VmafContent::enhanced};
  std::mt19937 rng(11);
  std::vector<VmafCase> cases;
  for (const auto& s : shapes)
    for (VmafContent content : contents) {
      VmafCase c;
      c.content = content;
      for (VmafLuma* l : {&c.ref, &c.dist}) {
        l->width = s.w;
        l->height = s.h;
        l->bit_depth = s.depth;
        l->samples.resize(size_t(s.w) * s.h);
      }
      const int peak = (1 << s.depth) - 1;
      for (uint32_t y = 0; y < s.h; ++y)
        for (uint32_t x = 0; x < s.w; ++x) {
          double v = 0.5 + 0.4 * std::sin(x / 3.0) * std::cos(y / 4.0);
          if (content == VmafContent::flat_blocks && (x / 8 + y / 8) % 2 == 0)
            v = 0.25 + 0.5 * ((x / 8 + 2 * (y / 8)) % 3) / 2.0;
          const int r = int(v * peak);
          const int d = vmaf_distorted(content, r, int(x), int(y), peak, rng);
          c.ref.samples[size_t(y) * s.w + x] = uint16_t(r);
          c.dist.samples[size_t(y) * s.w + x] = uint16_t(std::clamp(d, 0, peak));
        }
      cases.push_back(std::move(c));
    }
  return cases;
}
constexpr double kVmafGainLimits[] = {100.0, 1.0};
KernelTable vmaf_table() { return kernel_table(CpuLevel::portable); }

using VmafVifEntry = decltype(KernelTable::vmaf_vif);
using VmafAdmEntry = decltype(KernelTable::vmaf_adm);
using VmafMotionEntry = decltype(KernelTable::vmaf_motion);
struct VmafFigures {
  std::vector<float> values;
  uint64_t sad = 0;
  bool operator==(const VmafFigures& o) const { return values == o.values && sad == o.sad; }
};
testing::AssertionResult same_vmaf_figures(const VmafFigures& build, const VmafFigures& ref) {
  if (build == ref) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the figures differ";
}
const Registration<VmafVifEntry, VmafCase, VmafFigures> kVmafVif{
    "vmaf_vif",
    &KernelTable::vmaf_vif,
    nullptr,
    vmaf_cases,
    [](VmafVifEntry kernel, const VmafCase& c) {
      KernelTable t = vmaf_table();
      if (kernel != nullptr) t.vmaf_vif = kernel;
      VmafFigures figures;
      for (double gain_limit : kVmafGainLimits) {
        const VifScales v = vif_features(c.ref, c.dist, gain_limit, t);
        figures.values.insert(figures.values.end(), {v.num[0], v.num[1], v.num[2], v.num[3],
                                                     v.den[0], v.den[1], v.den[2], v.den[3]});
      }
      return figures;
    },
    same_vmaf_figures};
const Registration<VmafAdmEntry, VmafCase, VmafFigures> kVmafAdm{
    "vmaf_adm",
    &KernelTable::vmaf_adm,
    nullptr,
    vmaf_cases,
    [](VmafAdmEntry kernel, const VmafCase& c) {
      KernelTable t = vmaf_table();
      if (kernel != nullptr) t.vmaf_adm = kernel;
      VmafFigures figures;
      for (double gain_limit : kVmafGainLimits) {
        const AdmScales a = adm_features(c.ref, c.dist, gain_limit, t);
        figures.values.insert(figures.values.end(),
                              {a.num[0], a.num[1], a.num[2], a.num[3], a.den[0], a.den[1], a.den[2],
                               a.den[3], float(a.adm2)});
      }
      return figures;
    },
    same_vmaf_figures};
const Registration<VmafMotionEntry, VmafCase, VmafFigures> kVmafMotion{
    "vmaf_motion",
    &KernelTable::vmaf_motion,
    nullptr,
    vmaf_cases,
    [](VmafMotionEntry kernel, const VmafCase& c) {
      KernelTable t = vmaf_table();
      if (kernel != nullptr) t.vmaf_motion = kernel;
      return VmafFigures{{}, motion_sad(c.ref, c.dist, t)};
    },
    same_vmaf_figures};

const std::vector<KernelCheck>& kernel_checks() {
  static const std::vector<KernelCheck> checks = {
      registered(kDifferenceRow),
      registered(kDeepDifferenceRow),
      registered(kWindowSsd),
      registered(kIdmRowSums, same_row_means),
      registered(kSsimRowSums, same_row_means),
      registered(kDeepSsimRowSums),
      registered(kInformationPlane),
      registered(kVmafVif),
      registered(kVmafAdm),
      registered(kVmafMotion),
  };
  return checks;
}

// ---------------------------------------------------------------------------------------------
// The tests.

std::string level_name(CpuLevel level) {
  static const char* const kNames[] = {"Portable", "Avx2", "Avx512"};
  return kNames[int(level)];
}

class KernelVersusReference
    : public testing::TestWithParam<std::tuple<CpuLevel, size_t /* registration */>> {};

TEST_P(KernelVersusReference, AgreesOnEveryGeneratedInput) {
  const CpuLevel level = std::get<0>(GetParam());
  if (level > cpu_level()) GTEST_SKIP() << "this CPU lacks that level";
  const KernelTable table = kernel_table(level);
  ASSERT_EQ(table.level, level);
  kernel_checks()[std::get<1>(GetParam())].check(table);
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, KernelVersusReference,
                         testing::Combine(testing::ValuesIn(kLevels),
                                          testing::Range(size_t(0), kernel_checks().size())),
                         [](const testing::TestParamInfo<KernelVersusReference::ParamType>& info) {
                           return level_name(std::get<0>(info.param)) + "_" +
                                  kernel_checks()[std::get<1>(info.param)].name;
                         });

// Every entry of the table has a registration above: every pointer-sized, pointer-aligned block of
// the table holds the level or a registered entry (the rest is the padding after the level).
TEST(KernelTable, EveryEntryIsRegisteredWithItsReference) {
  static_assert(std::is_standard_layout_v<KernelTable>);
  std::vector<bool> covered(sizeof(KernelTable), false);
  for (size_t i = 0; i < sizeof(CpuLevel); ++i) covered[offsetof(KernelTable, level) + i] = true;
  for (const KernelCheck& check : kernel_checks())
    for (size_t i = 0; i < check.size; ++i) {
      ASSERT_FALSE(covered[check.offset + i]) << check.name << " is registered twice";
      covered[check.offset + i] = true;
    }
  constexpr size_t kBlock = sizeof(void (*)());
  for (size_t at = 0; at < sizeof(KernelTable); at += kBlock)
    EXPECT_TRUE(std::any_of(covered.begin() + long(at),
                            covered.begin() + long(std::min(at + kBlock, covered.size())),
                            [](bool c) { return c; }))
        << "the entry at byte " << at << " of the table has no registration";
}

// A level above the CPU's gives the CPU's own table: a kernel the processor cannot run is never
// handed out. kernels() is the table of cpu_level() unless use_kernels holds it lower.
TEST(KernelTable, ALevelAboveTheCpusGivesTheCpusOwnTable) {
  const KernelTable own = kernel_table(cpu_level());
  EXPECT_EQ(own.level, cpu_level());
  for (CpuLevel level : kLevels) {
    if (level <= cpu_level()) continue;
    const KernelTable table = kernel_table(level);
    EXPECT_EQ(table.level, cpu_level());
    for (const KernelCheck& check : kernel_checks())
      EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&table) + check.offset,
                            reinterpret_cast<const char*>(&own) + check.offset, check.size),
                0)
          << check.name << " at level " << level_name(level);
  }
  EXPECT_EQ(kernels().level, cpu_level());
  use_kernels(CpuLevel::portable);
  EXPECT_EQ(kernels().level, CpuLevel::portable);
  use_kernels(cpu_level());
  EXPECT_EQ(kernels().level, cpu_level());
}

}  // namespace
