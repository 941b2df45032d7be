// The 8-bit difference row, written once over one instruction set's vector operations `Ops`
// (difference_kernels.cpp: Sse2Bytes, Avx2Bytes, or NoVectors where the row goes one sample at
// a time). difference_kernels.cpp includes this file once per level, inside a namespace of that
// level's own, with KELO_BUILD_TARGET defined as the level's target attribute (empty for the
// baseline): intrinsics of a wider set may only be inlined into code built for that set, so the
// template itself must carry the target, and a template carries one target for all its uses.
// No include guard, on purpose: each inclusion is a build of its own.

// Whole vectors of samples from i while they fit before `to`: the difference bytes, the seen mask
// and, with_ssd, the squares, summed in 32-bit lanes that go to the 64-bit total every
// kStepsPerFlush steps. Leaves i at the first sample not done.
template <class Ops, bool with_ssd>
KELO_BUILD_TARGET KELO_INLINE void vector_span(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                               size_t& i, size_t to, int mode, RowDifference& r) {
  using Vector = typename Ops::Vector;
  constexpr size_t kSamples = Ops::kSamples;
  const Vector zero = Ops::zero();
  const Vector floor16 = Ops::splat16(16), offset = Ops::splat16(128);
  Vector seen = zero;
  while (i + kSamples <= to) {
    Vector lanes = zero;
    for (size_t step = 0; step < kStepsPerFlush && i + kSamples <= to; ++step, i += kSamples) {
      const Vector va = Ops::load(a + i), vb = Ops::load(b + i);
      const Vector differ = Ops::differ(va, vb);
      const Vector dlo = Ops::sub16(Ops::widen_low(vb), Ops::widen_low(va));
      const Vector dhi = Ops::sub16(Ops::widen_high(vb), Ops::widen_high(va));
      Vector value = differ;
      if (mode != 0) {
        const Vector lo = Ops::max16(Ops::add16(dlo, offset), floor16);
        const Vector hi = Ops::max16(Ops::add16(dhi, offset), floor16);
        value = Ops::and_bits(differ, Ops::pack_saturated(lo, hi));
      }
      Ops::store(out + i, value);
      seen = Ops::or_bits(seen, differ);
      if (with_ssd) lanes = Ops::add_squares(Ops::add_squares(lanes, dlo), dhi);
    }
    if (with_ssd) r.ssd += Ops::lane_sum(lanes);
  }
  r.differs |= Ops::any_set(seen);
}

// Samples [i, to): whole vectors, then one at a time.
template <class Ops, bool with_ssd>
KELO_BUILD_TARGET KELO_INLINE void row_span(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                            size_t i, size_t to, int mode, RowDifference& r) {
  if constexpr (Ops::kSamples > 0) vector_span<Ops, with_ssd>(a, b, out, i, to, mode, r);
  scalar_span(a, b, out, i, to, mode, with_ssd, r);
}

// The row: the columns before the squared-error columns, those columns, and the rest.
template <class Ops>
KELO_BUILD_TARGET KELO_INLINE RowDifference row_difference(const uint8_t* a, const uint8_t* b,
                                                           uint8_t* out, size_t width, int mode,
                                                           size_t ssd_first, size_t ssd_last) {
  RowDifference r{0, false};
  row_span<Ops, false>(a, b, out, 0, ssd_first, mode, r);
  row_span<Ops, true>(a, b, out, ssd_first, ssd_last, mode, r);
  row_span<Ops, false>(a, b, out, ssd_last, width, mode, r);
  return r;
}
