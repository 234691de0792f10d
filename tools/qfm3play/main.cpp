// qfm3play: plays a MIDI or WAV file on the simulated PC and writes what the codec played to
// a WAV file.
#include <unistd.h>

#include <iostream>

#include "tools/qfm3play/player.h"

int main(int argc, char** argv) {
  return qfm3play::RunPlayer(argc, argv, qfm3play::MakeMachineBackend, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
