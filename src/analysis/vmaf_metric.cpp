// VMAF, the metric: its registry row, its model and the track of a sequence's frames.
#include "analysis/vmaf_metric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "analysis/metric_registry.h"

namespace {

constexpr const char kVmaf[] = "vmaf";  // its name and headline feature

std::mutex model_mutex;
std::string error_told;  // the last error a track told, until a frame is measured
std::shared_ptr<const VmafModel> model_chosen;  // null: the default

std::shared_ptr<const VmafModel> default_model() {
  static const std::shared_ptr<const VmafModel> model = [] {
    auto m = std::make_shared<VmafModel>();
    std::string error;
    VmafModel::builtin("vmaf_v0.6.1", *m, error);  // built in: it always reads
    return m;
  }();
  return model;
}

bool names_a_file(const std::string& name) {
  return name.find('/') != std::string::npos ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0);
}

// The part of a luma window inside the picture's luma plane.
SampleWindow inside_luma(const Picture& picture, SampleWindow w) {
  return intersect_window(w, int(picture.plane[0].width), int(picture.plane[0].height));
}

// The luma window of a picture as a picture of its own (the rows keep the picture's stride); the
// window is held inside the plane.
Picture luma_window(const Picture& picture, SampleWindow window_asked) {
  Picture window;
  window.bit_depth = picture.bit_depth;
  const PlaneView& y = picture.plane[0];
  const SampleWindow w = inside_luma(picture, window_asked);
  if (picture.empty() || w.width <= 0 || w.height <= 0) return window;
  window.plane[0] = {y.data + size_t(w.y) * y.stride + size_t(w.x) * picture.bytes_per_sample(),
                     uint32_t(w.width), uint32_t(w.height), y.stride};
  return window;
}

// A pair alone: a run of one frame, whose motion2 is 0 (the cells of caption type 5, the blocks
// of filter 2). What VMAF cannot measure (a cell below its smallest size) gets no values.
void extract_vmaf(const MetricInput& in, MetricResult& result) {
  VmafScorer scorer;
  std::string error;
  const SampleWindow inside = inside_luma(in.a, in.windows.luma);
  if (scorer.init(uint32_t(inside.width), uint32_t(inside.height), in.a.bit_depth,
                  *chosen_vmaf_model(), error) &&
      scorer.add_frame(luma_window(in.a, in.windows.luma), luma_window(in.b, in.windows.luma),
                       error)) {
    scorer.flush();
    set_vmaf_features(scorer.frame(0), result);
  }
}

}  // namespace

extern const MetricExtractor kVmafExtractor = {
    kVmaf,   // name
    "VMAF",  // caption name
    "",      // unit
    // features: the score, then the model's features and motion in the order libvmaf logs them
    {kVmaf, "integer_adm2", "integer_adm_scale0", "integer_adm_scale1", "integer_adm_scale2",
     "integer_adm_scale3", "integer_motion2", "integer_motion", "integer_vif_scale0",
     "integer_vif_scale1", "integer_vif_scale2", "integer_vif_scale3"},
    true,            // needs previous pictures: the motion of the reference
    false,           // on 8-bit levels
    false,           // in squared levels
    false,           // pooled PSNR
    nullptr,         // from squared errors (shares the difference pass)
    setup_at_depth,  // init
    extract_vmaf,    // extract
    {3, true, 15},   // visible level: 0 at VMAF 100, 255 at 15 and below
    true,            // luma only
};

std::shared_ptr<const VmafModel> chosen_vmaf_model() {
  std::lock_guard<std::mutex> lock(model_mutex);
  return model_chosen != nullptr ? model_chosen : default_model();
}

bool read_vmaf_model(const std::string& name_or_path, std::shared_ptr<const VmafModel>& model,
                     std::string& error) {
  auto read = std::make_shared<VmafModel>();
  if (!(names_a_file(name_or_path) ? VmafModel::from_file(name_or_path, *read, error)
                                   : VmafModel::builtin(name_or_path, *read, error)))
    return false;
  model = read;
  return true;
}

void use_vmaf_model(std::shared_ptr<const VmafModel> model) {
  std::lock_guard<std::mutex> lock(model_mutex);
  model_chosen = std::move(model);
}

bool choose_vmaf_model(const std::string& name_or_path, std::string& error) {
  std::shared_ptr<const VmafModel> model;
  if (!read_vmaf_model(name_or_path, model, error)) return false;
  use_vmaf_model(model);
  return true;
}

void set_vmaf_features(const VmafFrameScores& scores, MetricResult& result) {
  for (const char* const* feature = kVmafExtractor.features; *feature != nullptr; ++feature) {
    double values[kPlaneCount] = {0, NAN, NAN};
    if (!VmafScorer::feature_of(scores, *feature, values[0])) values[0] = NAN;
    result.set(*feature, values);
  }
}

void set_unmeasured_vmaf_features(MetricResult& result) {
  const double values[kPlaneCount] = {NAN, NAN, NAN};
  for (const char* const* feature = kVmafExtractor.features; *feature != nullptr; ++feature)
    result.set(*feature, values);
}

std::string libvmaf_feature_name(const std::string& feature, const VmafModel& model) {
  const VmafExtractorOptions& options = model.extractor_options();
  double limit = VmafExtractorOptions().adm_gain_limit;  // the default: no suffix
  if (feature.rfind("integer_adm", 0) == 0) limit = options.adm_gain_limit;
  if (feature.rfind("integer_vif", 0) == 0) limit = options.vif_gain_limit;
  if (limit == VmafExtractorOptions().adm_gain_limit) return feature;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "_egl_%g", limit);
  return feature + suffix;
}

std::string vmaf_refusal(SampleWindow luma, int bit_depth) {
  VmafScorer scorer;
  std::string error;
  if (scorer.init(uint32_t(std::max(luma.width, 0)), uint32_t(std::max(luma.height, 0)), bit_depth,
                  *default_model(), error))
    return "";
  return error;
}

bool VmafTrack::measure(int32_t number, const void* pair, const Picture& ref, const Picture& dist,
                        SampleWindow luma, VmafStep& step, std::string& error) {
  const std::shared_ptr<const VmafModel> model = chosen_vmaf_model();
  luma = inside_luma(ref, luma);
  const bool continues = running_ && number == last_frame_ + 1 && pair == pair_ &&
                         model == model_ && luma.x == window_.x && luma.y == window_.y &&
                         luma.width == window_.width && luma.height == window_.height &&
                         ref.bit_depth == bit_depth_;
  running_ = false;
  if (!continues) {
    if (!scorer_.init(uint32_t(std::max(luma.width, 0)), uint32_t(std::max(luma.height, 0)),
                      ref.bit_depth, *model, error))
      return false;
    pair_ = pair;
    model_ = model;
    window_ = luma;
    bit_depth_ = ref.bit_depth;
  }
  if (!scorer_.add_frame(luma_window(ref, luma), luma_window(dist, luma), error)) return false;
  running_ = true;
  last_frame_ = number;
  error_told.clear();
  step = VmafStep{};
  if (scorer_.complete_frames() > 0) {
    step.completed = true;
    step.completed_frame = number - 1;
    step.completed_scores = scorer_.frame(scorer_.complete_frames() - 1);
  }
  step.current = scorer_.last_as_final();
  scorer_.drop_complete_frames();
  return true;
}

bool VmafTrack::first_telling(const std::string& error) {
  if (error == error_told) return false;
  error_told = error;
  return true;
}
