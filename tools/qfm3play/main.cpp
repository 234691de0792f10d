// qfm3play: plays a MIDI or WAV file on the simulated PC and writes what the codec played to
// a WAV file.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "tools/qfm3play/player.h"
#include "tools/qfm3play/wav_io.h"

namespace {

// An interrupted run leaves no half-written temporary file behind.
void OnTerminatingSignal(int signal) {
  qfm3play::RemoveTemporaryOutput();
  _exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  return qfm3play::RunPlayer(argc, argv, qfm3play::MakeMachineBackend, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
