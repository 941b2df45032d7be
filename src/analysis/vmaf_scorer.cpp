// The VMAF run: features per frame, motion across frames, scores and pooling.
#include "analysis/vmaf_scorer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Scores a run of picture pairs and pools the results. Each pair added is loaded as luma and
// measured for VIF and ADM at once, and for motion against the previous reference. Its score has
// to wait for the next pair or for flush(), because motion2 needs the motion on both sides of a
// frame. So init() must succeed first, and until the flush the last entry of frames_ is
// unfinished.
VmafFeatureValues VmafFrameScores::features() const {
  VmafFeatureValues v;
  v.adm2 = adm.adm2;
  v.motion2 = motion2;
  for (int s = 0; s < 4; ++s) v.vif[s] = vif.score(s);
  return v;
}

bool pool_vmaf(const std::vector<double>& scores, VmafPooled& pooled) {
  if (scores.empty()) return false;
  double sum = 0, reciprocal_sum = 0;
  VmafPooled p;
  p.min = scores[0];
  for (size_t i = 0; i < scores.size(); ++i) {
    sum += scores[i];
    // The added 1 keeps a score of 0 from dividing by zero, and is taken off again at the end.
    // Scores 0 and 100 give 2 / (1 + 1/101) - 1, about 0.98, against a mean of 50.
    reciprocal_sum += 1.0 / (scores[i] + 1.0);
    if (scores[i] < p.min) {
      p.min = scores[i];
      p.min_frame = i;
    }
  }
  const double n = double(scores.size());
  p.mean = sum / n;
  p.harmonic_mean = n / reciprocal_sum - 1.0;
  pooled = p;
  return true;
}

bool VmafScorer::init(uint32_t width, uint32_t height, int bit_depth, const VmafModel& model,
                      std::string& error) {
  // Cleared before the checks, so a failed init() leaves add_frame() refusing pictures even if an
  // earlier run was under way.
  ready_ = false;
  if (width < kVmafSmallestSide || height < kVmafSmallestSide) {
    error = "VMAF needs pictures of at least " + std::to_string(kVmafSmallestSide) + "x" +
            std::to_string(kVmafSmallestSide) + " samples; these are " + std::to_string(width) +
            "x" + std::to_string(height);
    return false;
  }
  if (bit_depth < 8 || bit_depth > 16) {
    error = "VMAF takes samples of 8 to 16 bits, not " + std::to_string(bit_depth);
    return false;
  }
  width_ = width;
  height_ = height;
  bit_depth_ = bit_depth;
  model_ = model;
  frames_.clear();
  flushed_ = false;
  dropped_ = false;
  ready_ = true;
  return true;
}

bool VmafScorer::add_frame(const Picture& ref, const Picture& dist, std::string& error) {
  if (!ready_ || flushed_) {
    error = ready_ ? "VMAF: the run is flushed; no frame can be added" : "VMAF: no run was begun";
    return false;
  }
  for (const Picture* p : {&ref, &dist}) {
    const PlaneView& y = p->plane[0];
    if (p->empty() || y.width != width_ || y.height != height_ || p->bit_depth != bit_depth_) {
      error = std::string("VMAF: the ") + (p == &ref ? "reference" : "distorted") + " picture is " +
              std::to_string(y.width) + "x" + std::to_string(y.height) + " of " +
              std::to_string(p->bit_depth) + " bits; the run is " + std::to_string(width_) + "x" +
              std::to_string(height_) + " of " + std::to_string(bit_depth_) + " bits";
      return false;
    }
  }
  // Must precede the loads, which overwrite ref_, and follow the checks, so that a refused pair
  // leaves the motion history intact.
  std::swap(previous_ref_, ref_);
  load_vmaf_luma(ref.plane[0], bit_depth_, ref_);
  load_vmaf_luma(dist.plane[0], bit_depth_, dist_);
  const VmafExtractorOptions& o = model_.extractor_options();
  VmafFrameScores f;
  f.vif = vif_features(ref_, dist_, o.vif_gain_limit, kernels(), &workspace_);
  f.adm = adm_features(ref_, dist_, o.adm_gain_limit, kernels(), &workspace_);
  if (!frames_.empty()) {
    f.motion = motion_score(motion_sad(previous_ref_, ref_), width_, height_);
    // Must run before push_back, while back() is still the predecessor. Motions 0, 3, 5, 2 give
    // motion2 0, 3, 2 and, at the flush, 2.
    complete(frames_.back(), f.motion);
  }
  frames_.push_back(f);
  return true;
}

// f must be an element of frames_, since its address tells whether it is the first.
void VmafScorer::complete(VmafFrameScores& f, double motion_out) {
  // The first frame keeps motion2 0; every other takes the smaller of its two motions.
  f.motion2 = &f == &frames_.front() && !dropped_ ? 0.0 : std::min(f.motion, motion_out);
  f.vmaf = model_.predict(f.features());
}

// Works on a copy, so the stored frame can still be completed with its real outgoing motion.
VmafFrameScores VmafScorer::last_as_final() const {
  VmafFrameScores f = frames_.back();
  f.motion2 = frames_.size() == 1 && !dropped_ ? 0.0 : f.motion;
  f.vmaf = model_.predict(f.features());
  return f;
}

void VmafScorer::drop_complete_frames() {
  const size_t complete = complete_frames();
  if (complete == 0) return;
  frames_.erase(frames_.begin(), frames_.begin() + std::ptrdiff_t(complete));
  // Set only when something was removed; otherwise a first frame still waiting would lose its
  // motion2 of 0.
  dropped_ = true;
}

void VmafScorer::flush() {
  if (!ready_ || flushed_) return;
  flushed_ = true;
  if (!frames_.empty()) complete(frames_.back(), frames_.back().motion);
}

// feature_of() decodes a name by its position here, so the order of names and families must match
// its switch.
const std::vector<std::string>& VmafScorer::feature_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"vmaf", "integer_adm2", "integer_motion2", "integer_motion"};
    const char* families[] = {"integer_vif_scale",     "integer_adm_scale",
                              "integer_vif_num_scale", "integer_vif_den_scale",
                              "integer_adm_num_scale", "integer_adm_den_scale"};
    for (const char* family : families)
      for (int s = 0; s < 4; ++s) n.push_back(family + std::to_string(s));
    return n;
  }();
  return names;
}

bool VmafScorer::feature(size_t i, const std::string& name, double& value) const {
  return i < complete_frames() && feature_of(frames_[i], name, value);
}

bool VmafScorer::feature_of(const VmafFrameScores& f, const std::string& name, double& value) {
  const std::vector<std::string>& names = feature_names();
  size_t k = 0;
  while (k < names.size() && names[k] != name) ++k;
  if (k >= names.size()) return false;
  const double firsts[4] = {f.vmaf, f.adm.adm2, f.motion2, f.motion};
  if (k < 4) {
    value = firsts[k];
    return true;
  }
  // For example, integer_adm_scale2 is entry 10, giving family 1 and scale 2.
  const int family = int(k - 4) / 4, s = int(k - 4) % 4;
  switch (family) {
    case 0:
      value = f.vif.score(s);
      break;
    case 1:
      value = f.adm.scale(s);
      break;
    case 2:
      value = f.vif.num[s];
      break;
    case 3:
      value = f.vif.den[s];
      break;
    case 4:
      value = f.adm.num[s];
      break;
    default:
      value = f.adm.den[s];
      break;
  }
  return true;
}

bool VmafScorer::pooled(VmafPooled& out) const {
  std::vector<double> scores;
  // The waiting frame is left out: its vmaf is still 0 and would pull down the mean and the
  // minimum.
  for (size_t i = 0; i < complete_frames(); ++i) scores.push_back(frames_[i].vmaf);
  return pool_vmaf(scores, out);
}
