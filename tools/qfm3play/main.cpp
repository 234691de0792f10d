// qfm3play: plays a MIDI or WAV file on the simulated PC and writes what the codec played to
// a WAV file.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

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
  // A fault of the simulated machine (a call to an address that holds no code, a guest that
  // reaches past memory) ends the playback; it is reported, never left to end the process.
  try {
    return qfm3play::RunPlayer(argc, argv, qfm3play::MakeMachineBackend, std::cout, std::cerr,
                               isatty(STDERR_FILENO) != 0);
  } catch (const std::bad_alloc&) {
    std::cerr << "qfm3play: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "qfm3play: the simulated machine failed: " << e.what() << "\n";
  }
  qfm3play::RemoveTemporaryOutput();
  return 1;
}
