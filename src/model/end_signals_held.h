// The signals that end the viewer from outside (interrupt, terminate, hang-up) and the alarm
// that ends it when it does not end in order (control/end_signals.h), held back for a short
// step that must not be cut: one picture written to the save output, a temporary file made and
// noted so that it can be removed.
#pragma once

#include <signal.h>

// The signals that end the viewer from outside.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The set of the end signals.
inline sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndSignals) sigaddset(&set, signal_number);
  return set;
}

class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    sigset_t held = end_signal_set();
    sigaddset(&held, SIGALRM);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~EndSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};
