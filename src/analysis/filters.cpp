#include "analysis/filters.h"

// Placeholder until the filters land.
void run_filter_stage(ViewerState& vs) { (void)vs; }
