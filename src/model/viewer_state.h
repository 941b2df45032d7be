// The viewer's state, by concern: what is open (session), what is measured (comparison), the
// filter stage, how it is shown (view, window) and the run (scripts, batch, outputs). Functions
// take the part they use; the few that span parts take the whole.
#pragma once

#include "model/comparison_state.h"
#include "model/run_state.h"
#include "model/session_state.h"
#include "model/view_state.h"

struct ViewerState {
  SessionState session;
  ComparisonState comparison;
  FilterSettings filters;
  ViewState view;
  WindowState window;
  RunState run;
};
