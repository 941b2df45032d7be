#include "analysis/compare.h"

// Placeholder until the comparison stage lands.
void compare_frames(ViewerState& vs) { (void)vs; }
