// qfm3play: plays a MIDI or WAV file on the simulated PC and writes what the codec played to
// a WAV file.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

#include "tools/qfm3play/player.h"

int main(int argc, char** argv) {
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
  return 1;
}
