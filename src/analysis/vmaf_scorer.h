// VMAF of a run of picture pairs: the features of each frame, the model's score, and the
// pooled scores of the run.
//
// Motion makes a frame's score depend on its neighbours: motion2 of frame i is the smaller of
// the motion into it and the motion out of it, so frame i is complete only once frame i + 1 has
// been added, and the last frame only at flush() (it takes its own motion). The first frame's
// motion2 is 0. Frames scored alone therefore differ from the same frames inside a longer run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/vmaf_features.h"
#include "analysis/vmaf_model.h"
#include "model/picture.h"

struct VmafFrameScores {
  VifScales vif;
  AdmScales adm;
  double motion = 0;   // the motion into this frame (0 for the first)
  double motion2 = 0;  // min(motion into, motion out of); final once the frame is complete
  double vmaf = 0;     // final once the frame is complete
  VmafFeatureValues features() const;
};

// Pooled VMAF of the complete frames.
struct VmafPooled {
  double mean = 0;
  double harmonic_mean = 0;  // n / sum(1 / (x + 1)) - 1
  double min = 0;
  size_t min_frame = 0;  // the first frame with the lowest score
};
// False (pooled unchanged) for no scores.
bool pool_vmaf(const std::vector<double>& scores, VmafPooled& pooled);

class VmafScorer {
 public:
  // Readies a run over pictures of width x height luma samples of bit_depth bits (8 to 16).
  // False with error for a size below kVmafSmallestSide or a depth out of range.
  bool init(uint32_t width, uint32_t height, int bit_depth, const VmafModel& model,
            std::string& error);
  // Scores the next pair (their luma planes). False with error when a picture does not have
  // the run's size or depth, or the run was flushed; nothing is added then.
  bool add_frame(const Picture& ref, const Picture& dist, std::string& error);
  // Completes the last frame. Adding frames after it is an error.
  void flush();

  // Frames added, and frames whose scores are final.
  size_t frames() const { return frames_.size(); }
  size_t complete_frames() const {
    return flushed_ ? frames_.size() : frames_.empty() ? 0 : frames_.size() - 1;
  }
  const VmafFrameScores& frame(size_t i) const { return frames_[i]; }
  // A complete frame's value by its libvmaf name: vmaf, integer_adm2, integer_motion2,
  // integer_motion, integer_vif_scale0..3, integer_adm_scale0..3, integer_vif_num_scale0..3,
  // integer_vif_den_scale0..3, integer_adm_num_scale0..3, integer_adm_den_scale0..3. False for
  // an unknown name or a frame not complete.
  bool feature(size_t i, const std::string& name, double& value) const;
  // The same for a frame's scores held elsewhere (the scores of last_as_final()).
  static bool feature_of(const VmafFrameScores& f, const std::string& name, double& value);
  // The names feature() knows, in the order above.
  static const std::vector<std::string>& feature_names();
  // Pooled scores of the complete frames; false when there is none.
  bool pooled(VmafPooled& out) const;

  // The last frame added, completed as flush() would complete it (as the last of the run):
  // the value it keeps if no frame follows. Needs a frame added.
  VmafFrameScores last_as_final() const;
  // Forgets the complete frames, so that an endless run keeps only the frame that awaits its
  // successor; frame indices then count from that frame, which stays no first frame.
  void drop_complete_frames();

 private:
  void complete(VmafFrameScores& f, double motion_out);

  uint32_t width_ = 0, height_ = 0;
  int bit_depth_ = 8;
  VmafModel model_;
  bool ready_ = false, flushed_ = false;
  bool dropped_ = false;  // frames were forgotten: frames_.front() is not the run's first
  VmafLuma previous_ref_, ref_, dist_;
  VmafWorkspace workspace_;
  std::vector<VmafFrameScores> frames_;
};
