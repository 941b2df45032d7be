// Reading VMAF model files and scoring frames with them.
#include "analysis/vmaf_model.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "analysis/vmaf_builtin_models.h"
#include "model/json_document.h"

namespace {

// Ties a feature's spelling in model files to the value predict asks for.
// VmafModelReader::features looks names up here.
struct FeatureName {
  const char* name;
  VmafFeature feature;
};
// A model may use only these names, spelt exactly so. Any other is refused when the model is read,
// because VmafFeatureValues would have no value to give for it.
constexpr FeatureName kFeatureNames[] = {
    {"VMAF_integer_feature_adm2_score", VmafFeature::adm2},
    {"VMAF_integer_feature_motion2_score", VmafFeature::motion2},
    {"VMAF_integer_feature_vif_scale0_score", VmafFeature::vif_scale0},
    {"VMAF_integer_feature_vif_scale1_score", VmafFeature::vif_scale1},
    {"VMAF_integer_feature_vif_scale2_score", VmafFeature::vif_scale2},
    {"VMAF_integer_feature_vif_scale3_score", VmafFeature::vif_scale3},
};

// The whole text has to be the number: "1.5x" is refused because parsing stops before the end, and
// so is an empty text. from_chars ignores the locale, so the decimal point is a '.' on every
// system. After a refusal `value` may already hold the part that was parsed.
bool read_double(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// A list of numbers of the model dictionary.
bool numbers(const JsonValue* v, std::vector<double>& out) {
  // A missing entry fails like one of the wrong kind, so callers can pass the result of find()
  // unchecked.
  if (v == nullptr || !v->is(JsonValue::Kind::array)) return false;
  out.clear();
  for (const JsonValue& item : v->items) {
    // On this failure `out` keeps the numbers before the bad item; the callers give up and drop
    // it.
    if (!item.is(JsonValue::Kind::number)) return false;
    out.push_back(item.number);
  }
  return true;
}

// "true" and "false" are strings in the model files; booleans are taken too.
bool flag(const JsonValue* v) {
  // An absent flag is off, and so is any string other than exactly "true".
  if (v == nullptr) return false;
  return v->is(JsonValue::Kind::boolean) ? v->truth
                                         : v->is(JsonValue::Kind::string) && v->text == "true";
}

}  // namespace

// The four VIF scales share one array, while a model names each as a feature of its own.
double VmafFeatureValues::get(VmafFeature f) const {
  switch (f) {
    case VmafFeature::adm2:
      return adm2;
    case VmafFeature::motion2:
      return motion2;
    case VmafFeature::vif_scale0:
      return vif[0];
    case VmafFeature::vif_scale1:
      return vif[1];
    case VmafFeature::vif_scale2:
      return vif[2];
    case VmafFeature::vif_scale3:
      return vif[3];
  }
  return 0;
}

// Reads the parts of a model dictionary, one function each.
struct VmafModelReader {
  // The parts are written straight into the model, so a failure midway leaves it half filled.
  VmafModel& m;
  std::string& error;

  // Returns false so that a check can set its message and leave in one statement.
  bool fail(const std::string& what) {
    error = what;
    return false;
  }

  // Fills inputs_ in the order of feature_names. This has to come before read_svm, which sizes
  // each support vector by inputs_ and takes entry i + 1 of the regression to be input i.
  bool features(const JsonValue& dict) {
    const JsonValue* names = dict.find("feature_names");
    if (names == nullptr || !names->is(JsonValue::Kind::array) || names->items.empty())
      return fail("model_dict has no list of feature_names");
    std::vector<double> slopes, intercepts;
    // Both lists are demanded even when norm_type is "none", although their contents then go
    // unused.
    if (!numbers(dict.find("slopes"), slopes) || !numbers(dict.find("intercepts"), intercepts))
      return fail("model_dict needs slopes and intercepts as lists of numbers");
    const size_t n = names->items.size();
    const JsonValue* norm = dict.find("norm_type");
    // A model without norm_type is rescaled.
    m.rescale_ = norm == nullptr || norm->text != "none";
    if (norm != nullptr && norm->text != "none" && norm->text != "linear_rescale")
      return fail("norm_type '" + norm->text + "' is not known (linear_rescale or none)");
    // Entry 0 belongs to the score and entry i + 1 to feature i, so six features need seven
    // entries. This check keeps the indexing below within the lists.
    if (m.rescale_ && (slopes.size() != n + 1 || intercepts.size() != n + 1))
      return fail("slopes and intercepts need one entry for the score and one per feature (" +
                  std::to_string(n + 1) + ")");
    for (size_t i = 0; i < n; ++i) {
      const JsonValue& name = names->items[i];
      const FeatureName* known = nullptr;
      for (const FeatureName& f : kFeatureNames)
        if (name.is(JsonValue::Kind::string) && name.text == f.name) known = &f;
      if (known == nullptr)
        return fail("feature '" + name.text + "' is not one kelo computes (the integer adm2, " +
                    "motion2 and vif_scale0..3)");
      // Slope 1 and intercept 0 hand the feature to the regression unchanged, so predict needs no
      // separate case for "none".
      m.inputs_.push_back(
          {known->feature, m.rescale_ ? slopes[i + 1] : 1.0, m.rescale_ ? intercepts[i + 1] : 0.0});
    }
    if (m.rescale_) {
      m.score_slope_ = slopes[0];
      m.score_intercept_ = intercepts[0];
      // predict divides by this slope.
      if (m.score_slope_ == 0) return fail("the score's slope is 0");
    }
    return true;
  }

  // The options are kept once per model, not per feature: a dictionary's place in the list does
  // not matter, and when two set the same key the later one wins. Without the list both limits
  // stay at their default of 100.
  bool feature_options(const JsonValue& dict) {
    const JsonValue* opts = dict.find("feature_opts_dicts");
    if (opts == nullptr) return true;
    if (!opts->is(JsonValue::Kind::array)) return fail("feature_opts_dicts is not a list");
    for (const JsonValue& o : opts->items) {
      if (!o.is(JsonValue::Kind::object)) return fail("feature_opts_dicts holds a non-object");
      for (const auto& [key, value] : o.members) {
        double* target = key == "adm_enhn_gain_limit"   ? &m.options_.adm_gain_limit
                         : key == "vif_enhn_gain_limit" ? &m.options_.vif_gain_limit
                                                        : nullptr;
        // An unknown option would change how a feature is computed, so ignoring it would give
        // scores the model was not made for.
        if (target == nullptr) return fail("feature option '" + key + "' is not supported");
        // Written as a negated range test, so that a value that compares false with everything is
        // refused too.
        if (!value.is(JsonValue::Kind::number) || !(value.number >= 1.0 && value.number <= 100.0))
          return fail("feature option '" + key + "' must be a number from 1 to 100");
        *target = value.number;
      }
    }
    return true;
  }

  bool clip_and_transform(const JsonValue& dict) {
    // Without score_clip, clip_ stays false and predict returns the score unbounded.
    if (const JsonValue* clip = dict.find("score_clip")) {
      std::vector<double> range;
      if (!numbers(clip, range) || range.size() != 2 || !(range[0] <= range[1]))
        return fail("score_clip must be a list of two numbers, the lower first");
      m.clip_ = true;
      m.clip_min_ = range[0];
      m.clip_max_ = range[1];
    }
    // The transform is only stored here; predict applies it when its caller asks for it.
    const JsonValue* t = dict.find("score_transform");
    if (t == nullptr) return true;
    if (!t->is(JsonValue::Kind::object)) return fail("score_transform is not an object");
    if (t->find("knots") != nullptr) return fail("score_transform knots are not supported");
    m.transform_.enabled = true;
    const char* terms[3] = {"p0", "p1", "p2"};
    // p0, p1 and p2 are the factors of the score's powers 0, 1 and 2. An absent one stays 0, and
    // `has` lets predict tell "no polynomial at all" from one whose factors are 0.
    for (int i = 0; i < 3; ++i) {
      const JsonValue* p = t->find(terms[i]);
      if (p == nullptr) continue;
      if (!p->is(JsonValue::Kind::number)) return fail(std::string(terms[i]) + " is not a number");
      m.transform_.has[i] = true;
      m.transform_.p[i] = p->number;
    }
    m.transform_.out_gte_in = flag(t->find("out_gte_in"));
    m.transform_.out_lte_in = flag(t->find("out_lte_in"));
    return true;
  }
};

// The regression in libsvm's text form: a header of "key value" lines, then after "SV" one line
// per support vector: its coefficient and "index:value" pairs.
bool VmafModel::read_svm(const std::string& text, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  // What the header has told so far; it is judged after the last line, so the header's keys may
  // come in any order.
  bool in_vectors = false, rbf = false, nu_svr = false, has_rho = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key)) continue;
    if (!in_vectors) {
      words >> value;
      // Both kinds of regression are evaluated by the same sum in predict; they differ only in
      // training.
      if (key == "svm_type") nu_svr = value == "nu_svr" || value == "epsilon_svr";
      if (key == "kernel_type") rbf = value == "rbf";
      // The "SV" line itself still ends in the continue below, so the vectors begin on the line
      // after it.
      if (key == "SV") in_vectors = true;
      // has_rho is assigned inside the condition, and only on a rho line, as the && stops at any
      // other key.
      if ((key == "gamma" && !read_double(value, gamma_)) ||
          (key == "rho" && !(has_rho = read_double(value, rho_)))) {
        error = "the model's " + key + " is not a number";
        return false;
      }
      continue;
    }
    // The text form leaves out values that are 0, so the vector starts as all zeros at full
    // length, which lets predict walk it beside the inputs.
    SupportVector sv{0, std::vector<double>(inputs_.size(), 0.0)};
    if (!read_double(key, sv.coefficient)) {
      error = "a support vector's coefficient is not a number: '" + key + "'";
      return false;
    }
    while (words >> value) {
      const size_t colon = value.find(':');
      double v = 0;
      size_t index = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + colon, index);
      if (colon == std::string::npos || parsed.ec != std::errc() || index < 1 ||
          index > inputs_.size() || !read_double(value.substr(colon + 1), v)) {
        error = "a support vector has a bad entry '" + value + "'";
        return false;
      }
      // Indices count from 1: "3:0.5" sets values[2].
      sv.values[index - 1] = v;
    }
    vectors_.push_back(std::move(sv));
  }
  // A file cut off before its vectors ends up here, as does one with another kernel.
  if (!rbf || !nu_svr || !has_rho || vectors_.empty()) {
    error = "the model is not a support-vector regression with an RBF kernel and its vectors";
    return false;
  }
  return true;
}

bool VmafModel::from_json(const std::string& text, const std::string& source, VmafModel& model,
                          std::string& error) {
  // Starts from an empty model, since the reader appends to inputs_ and vectors_ and leaves absent
  // options untouched: a reused model would otherwise mix two files.
  model = VmafModel();
  JsonValue root;
  std::string why;
  if (!parse_json(text, root, why)) {
    error = source + ": " + why;
    return false;
  }
  const JsonValue* dict = root.find("model_dict");
  const JsonValue* type = dict == nullptr ? nullptr : dict->find("model_type");
  const JsonValue* svm = dict == nullptr ? nullptr : dict->find("model");
  if (dict == nullptr || !dict->is(JsonValue::Kind::object)) {
    why = "no model_dict object";
  } else if (type == nullptr || type->text != "LIBSVMNUSVR") {
    why = "model_type is not LIBSVMNUSVR";
  } else if (svm == nullptr || !svm->is(JsonValue::Kind::string)) {
    why = "model_dict has no model text";
  } else {
    VmafModelReader reader{model, why};
    // The && chain stops at the first failure, whose reason is in `why`. features comes first and
    // read_svm after it, because read_svm needs the number of inputs.
    if (reader.features(*dict) && reader.feature_options(*dict) &&
        reader.clip_and_transform(*dict) && model.read_svm(svm->text, why)) {
      // The name is the source without directories and ending: "models/my.json" becomes "my". A
      // built-in model's name has neither and stays as it is.
      const size_t slash = source.find_last_of('/');
      model.name_ = source.substr(slash == std::string::npos ? 0 : slash + 1);
      if (model.name_.size() > 5 && model.name_.compare(model.name_.size() - 5, 5, ".json") == 0)
        model.name_.resize(model.name_.size() - 5);
      return true;
    }
  }
  error = source + ": " + why;
  return false;
}

bool VmafModel::from_file(const std::string& path, VmafModel& model, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  // Read in pieces up to a bound, so that an endless file (a device, a pipe) ends the read.
  std::string text;
  char piece[65536];
  // The last read usually falls short and fails, yet has delivered bytes; gcount takes them in. A
  // file of 70000 bytes arrives as 65536, then 4464, and the next read of 0 ends the loop.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, size_t(in.gcount()));
    // Tested after each piece, so the text never exceeds the bound by more than one piece.
    if (text.size() > kMostVmafModelBytes) {
      error = path + ": larger than " + std::to_string(kMostVmafModelBytes >> 20) +
              " MiB, too large for a model file";
      return false;
    }
  }
  // The loop ends alike at the end of the file and on a read error; only bad() tells them apart.
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return from_json(text, path, model, error);
}

std::vector<std::string> VmafModel::builtin_names() {
  size_t count = 0;
  const VmafBuiltinModel* models = vmaf_builtin_models(count);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.emplace_back(models[i].name);
  return names;
}

// Names are matched exactly, and the embedded JSON passes through from_json with the same checks
// as a file.
bool VmafModel::builtin(const std::string& name, VmafModel& model, std::string& error) {
  size_t count = 0;
  const VmafBuiltinModel* models = vmaf_builtin_models(count);
  for (size_t i = 0; i < count; ++i)
    if (name == models[i].name)
      return from_json(std::string(models[i].json, models[i].size), name, model, error);
  std::string known;
  for (const std::string& n : builtin_names()) known += (known.empty() ? "" : ", ") + n;
  error = "no VMAF model is named '" + name + "' (the models are " + known + ")";
  return false;
}

// With the transform left off, the raw score goes straight from rescaling to the clip.
double VmafModel::predict(const VmafFeatureValues& features, bool transform) const {
  std::vector<double> x(inputs_.size());
  for (size_t i = 0; i < inputs_.size(); ++i)
    x[i] = inputs_[i].slope * features.get(inputs_[i].feature) + inputs_[i].intercept;
  double sum = 0;
  for (const SupportVector& sv : vectors_) {
    double distance = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double d = x[i] - sv.values[i];
      distance += d * d;
    }
    // The RBF kernel: a vector equal to the input adds its whole coefficient, as exp(0) is 1, and
    // one farther away adds less.
    sum += sv.coefficient * std::exp(-gamma_ * distance);
  }
  sum -= rho_;
  // Undoes the scaling the regression was trained with, sum = slope * score + intercept. With
  // slope 0.01 and intercept -0.1, a sum of 0.8 gives (0.8 + 0.1) / 0.01 = 90.
  double score = rescale_ ? (sum - score_intercept_) / score_slope_ : sum;
  if (transform && transform_.enabled) {
    // The score before the polynomial, which both limits below compare with.
    const double in = score;
    if (transform_.has[0] || transform_.has[1] || transform_.has[2])
      score = transform_.p[0] + transform_.p[1] * in + transform_.p[2] * in * in;
    // With out_lte_in, an input of 80 that the polynomial raises to 85 goes back to 80; out_gte_in
    // does the reverse for a lowered score.
    if (transform_.out_lte_in && score > in) score = in;
    if (transform_.out_gte_in && score < in) score = in;
  }
  // Clipping comes last, so it bounds the transformed score too.
  if (clip_) score = std::min(std::max(score, clip_min_), clip_max_);
  return score;
}
