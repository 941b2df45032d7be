// The result of one comparison of picture B against picture A: the values of each feature a
// metric yields, by feature name and plane ("psnr" gives Y, U and V), and which planes differ.
// The comparison stage keeps the result of the frame it compared; the metric lines, the running
// averages, the captions, the metric log and its writers read the values from it.
#pragma once

#include <cstring>

#include "model/picture.h"

// Room for the features of any metric (a row of the metric registry declares at most this many).
constexpr int kMaxMetricFeatures = 24;

struct FeatureValues {
  const char* name = nullptr;  // as the logs print it: psnr, ssim, integer_vif_scale0, ...
  double value[kPlaneCount] = {};
};

class MetricResult {
 public:
  // Sets the values of a feature, replacing those it had. Returns false, changing nothing, for a
  // new feature when the result is full.
  bool set(const char* feature, const double values[kPlaneCount]) {
    FeatureValues* slot = find_slot(feature);
    if (slot == nullptr) {
      if (count_ == kMaxMetricFeatures) return false;
      slot = &features_[count_++];
      slot->name = feature;
    }
    for (int p = 0; p < kPlaneCount; ++p) slot->value[p] = values[p];
    return true;
  }
  // The values of a feature for Y, U and V; nullptr when the result has none of that name.
  const double* find(const char* feature) const {
    for (int i = 0; i < count_; ++i)
      if (std::strcmp(features_[i].name, feature) == 0) return features_[i].value;
    return nullptr;
  }
  int feature_count() const { return count_; }
  const FeatureValues& feature(int i) const { return features_[i]; }
  // The values of the first feature set, which names the result (a metric's main value: PSNR,
  // the VMAF score); all 0 before any was set.
  const double* headline() const { return features_[0].value; }
  // Forgets every feature (not which planes differ). Cheap, so that a result can serve many
  // measurements in turn (filter 2 measures every block of a row into one).
  void clear_features() {
    count_ = 0;
    features_[0] = FeatureValues{};  // the headline reads it
  }

  bool differs[kPlaneCount] = {};

 private:
  FeatureValues* find_slot(const char* feature) {
    for (int i = 0; i < count_; ++i)
      if (std::strcmp(features_[i].name, feature) == 0) return &features_[i];
    return nullptr;
  }

  FeatureValues features_[kMaxMetricFeatures];
  int count_ = 0;
};
