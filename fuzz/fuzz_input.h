// Turns a fuzzer's byte string into the values a target needs. Every take returns a value even
// when the bytes have run out (zeros then), so a target never has to check lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Little-endian integers of 1, 2 or 4 bytes, as signed values.
  int32_t int8() { return int8_t(byte()); }
  int32_t int16() {
    const uint16_t low = byte();
    return int16_t(uint16_t(low | uint16_t(byte()) << 8));
  }
  int32_t int32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(byte()) << (8 * i);
    return int32_t(value);
  }

  // Any double, NaN and infinities too, from 8 little-endian bytes.
  double float64() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(byte()) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // A value from first to last (inclusive), from one byte.
  int32_t in_range(int32_t first, int32_t last) {
    return first + int32_t(byte() % uint32_t(last - first + 1));
  }

  // One of the values of a table, or (for the index past its end) any 32-bit value, so that
  // the meaningful values are frequent and the rest still occur.
  template <size_t N>
  int32_t pick_or_any(const int32_t (&table)[N]) {
    const uint8_t index = byte() % (N + 1);
    return index < N ? table[index] : int32();
  }

  bool flag() { return byte() & 1; }

  // The bytes not yet taken.
  const uint8_t* rest() const { return data_ + pos_; }
  size_t rest_size() const { return size_ - pos_; }
  // Takes up to n of the remaining bytes; returns how many were taken from rest().
  size_t take(size_t n) {
    const size_t taken = n < rest_size() ? n : rest_size();
    pos_ += taken;
    return taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
