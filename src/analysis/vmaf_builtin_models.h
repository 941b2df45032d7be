// The model files built into the program: made at build time from the JSON files in
// src/analysis/vmaf_models/ (tools/embed_vmaf_models.cmake).
#pragma once

#include <cstddef>

struct VmafBuiltinModel {
  const char* name;  // the file name without ".json"
  const char* json;  // the file's bytes
  size_t size;
};

// The built-in models, `count` of them.
const VmafBuiltinModel* vmaf_builtin_models(size_t& count);
