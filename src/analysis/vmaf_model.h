// VMAF models: the support-vector regression that maps the six elementary features of a frame
// to its score. Models are the JSON files of the VMAF project; the three default ones are built
// into the program (vmaf_builtin_models.h) and need no file at run time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The elementary features a model may take, in no particular order.
enum class VmafFeature { adm2, motion2, vif_scale0, vif_scale1, vif_scale2, vif_scale3 };

// One frame's elementary features.
struct VmafFeatureValues {
  double adm2 = 0, motion2 = 0;
  double vif[4] = {0, 0, 0, 0};
  double get(VmafFeature f) const;
};

// Options the model sets on the extractors (the "neg" model disables the enhancement gains).
struct VmafExtractorOptions {
  double adm_gain_limit = 100.0;
  double vif_gain_limit = 100.0;
};

// The largest model file read (the default models are about 20 KiB).
constexpr size_t kMostVmafModelBytes = size_t(4) << 20;

class VmafModel {
 public:
  // Reads a model from its JSON text; `source` names it in messages (a file name). On failure
  // returns false with error saying what is wrong ("FILE: line N: ..." for text that is no JSON).
  static bool from_json(const std::string& text, const std::string& source, VmafModel& model,
                        std::string& error);
  static bool from_file(const std::string& path, VmafModel& model, std::string& error);
  // A model built into the program, by its VMAF name (vmaf_v0.6.1, vmaf_v0.6.1neg,
  // vmaf_4k_v0.6.1). An unknown name is an error that lists the names there are.
  static bool builtin(const std::string& name, VmafModel& model, std::string& error);
  static std::vector<std::string> builtin_names();

  const std::string& name() const { return name_; }
  const VmafExtractorOptions& extractor_options() const { return options_; }
  // The score of one frame: rescaled features, the regression, the score's own rescaling, the
  // optional polynomial transform (off by default, as in the reference tool) and the clip.
  double predict(const VmafFeatureValues& features, bool transform = false) const;

 private:
  struct Input {
    VmafFeature feature;
    double slope, intercept;
  };
  struct SupportVector {
    double coefficient;
    std::vector<double> values;  // one per input; a value the model leaves out is 0
  };
  struct Transform {
    bool enabled = false;
    double p[3] = {0, 0, 0};
    bool has[3] = {false, false, false};
    bool out_gte_in = false, out_lte_in = false;
  };
  bool read_svm(const std::string& text, std::string& error);

  std::string name_;
  std::vector<Input> inputs_;
  bool rescale_ = true;
  double score_slope_ = 1, score_intercept_ = 0;
  double gamma_ = 0, rho_ = 0;
  std::vector<SupportVector> vectors_;
  bool clip_ = false;
  double clip_min_ = 0, clip_max_ = 100;
  Transform transform_;
  VmafExtractorOptions options_;

  friend struct VmafModelReader;
};
