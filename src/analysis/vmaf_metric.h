// VMAF as a metric of the registry: the model it is measured with, its features in a metric
// result, and the track that scores the frames of a sequence one after another as the comparison
// and the metric log meet them.
//
// VMAF's motion makes a frame's score depend on its neighbours (vmaf_scorer.h): motion2 of frame
// N is the smaller of the motion into it and the motion out of it. A track continues its run when
// frame N follows the frame it measured last (N - 1, the same pair, model, window and depth), and
// otherwise starts a new run at N, whose first frame takes motion2 0 as libvmaf's first frame
// does. Each frame is given as the last of the run so far (motion2 is its motion into it, the
// value it keeps when the run ends there), and becomes final when the next frame arrives: so a
// run over a whole sequence gives every frame libvmaf's figure for that sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analysis/metric_kernels.h"
#include "analysis/vmaf_scorer.h"
#include "model/metric_result.h"
#include "model/picture.h"

// The model of every VMAF measurement: vmaf_v0.6.1 until another is chosen. A setting of the
// whole program, as the worker count is: the filter and caption workers measure with it too.
std::shared_ptr<const VmafModel> chosen_vmaf_model();
// Chooses a built-in model by name (vmaf_v0.6.1, vmaf_v0.6.1neg, vmaf_4k_v0.6.1) or a model
// file by its path (a name with a '/' or ending in .json). False with what is wrong in `error`,
// the model chosen before kept.
bool choose_vmaf_model(const std::string& name_or_path, std::string& error);
// The two halves of choose_vmaf_model: reading the model (the options read it before anything is
// opened) and using it from then on.
bool read_vmaf_model(const std::string& name_or_path, std::shared_ptr<const VmafModel>& model,
                     std::string& error);
void use_vmaf_model(std::shared_ptr<const VmafModel> model);

// Sets every feature of the VMAF extractor from a frame's scores: the luma value of each (VMAF
// measures luma only), U and V not a number.
void set_vmaf_features(const VmafFrameScores& scores, MetricResult& result);

// Sets every feature of the VMAF extractor to not a number: what could not be measured.
void set_unmeasured_vmaf_features(MetricResult& result);

// libvmaf's name of a VMAF feature measured with the model: the features of ADM and VIF measured
// with an enhancement gain limit other than the default 100 carry it ("integer_adm2_egl_1" for
// the neg model's 1); the others keep their names.
std::string libvmaf_feature_name(const std::string& feature, const VmafModel& model);

// Why VMAF cannot measure a luma window of this size and depth, or "" when it can.
std::string vmaf_refusal(SampleWindow luma, int bit_depth);

// What one frame measured by a track gives.
struct VmafStep {
  VmafFrameScores current;  // the frame's scores as the last of the run so far
  bool completed = false;   // the frame before became final with this frame's motion
  int32_t completed_frame = 0;
  VmafFrameScores completed_scores;
};

class VmafTrack {
 public:
  // Measures frame `number` of the pair (`pair` tells one pair from another: the main
  // sequence's source) over the luma window, with the chosen model. False with error when VMAF
  // cannot measure it (a size or depth it does not take); the run then starts again.
  bool measure(int32_t number, const void* pair, const Picture& ref, const Picture& dist,
               SampleWindow luma, VmafStep& step, std::string& error);
  // True the first time an error is met after a frame was measured or another error was told,
  // by any track (the comparison's and the log's meet the same): a message for every frame of a
  // sequence too small would drown the rest.
  static bool first_telling(const std::string& error);
  // The model of the last frame measured; null before any.
  const std::shared_ptr<const VmafModel>& model() const { return model_; }

 private:
  VmafScorer scorer_;
  bool running_ = false;
  int32_t last_frame_ = 0;
  const void* pair_ = nullptr;
  std::shared_ptr<const VmafModel> model_;
  SampleWindow window_{0, 0, 0, 0};
  int bit_depth_ = 0;
};
