// The synthesizer engine: lifecycle and API, the loaded sound bank, the MIDI interpreter with its
// 16 channel records, note-on and voice setup, the voice allocator, and the block renderer with
// its control-rate driver. It works on 32-bit addresses in the platform's memory; the service
// layer owns one Engine per loaded driver and calls the Synth* routines below.
#pragma once
#include <array>
#include <cstdint>

#include "platform/memory.h"
#include "vtone/bank_format.h"
#include "vtone/tables.h"
#include "vtone/voice_pool.h"

namespace vtone {

// Results of the engine API (and of the services built on it).
enum SynthResult : uint32_t {
  SYNTH_OK = 0,
  SYNTH_FAILED = 1,
  SYNTH_WRONG_STATE = 3,
  SYNTH_ALREADY = 4,
  SYNTH_BUSY = 65,
  SYNTH_HANDLE = 0x80000000u,
};

// Internal codes that the API maps to SYNTH_FAILED.
inline constexpr int kErrNullOrIllegal = -100;
inline constexpr int kErrBank = -105;

inline constexpr int kChannels = 16;
inline constexpr int kBlockFrames = 64;

enum EnvelopeState : uint32_t {
  ENV_OFF = 0,
  ENV_START = 1,
  ENV_ATTACK = 2,
  ENV_DECAY1 = 3,
  ENV_DECAY2 = 4,
  ENV_RELEASE = 5,
  ENV_FAST_RELEASE = 6,
};

struct ChannelState {
  uint8_t Program;
  uint8_t Volume;      // ((cc7 + 1)^2 >> 6) - 1, 0..255
  uint8_t Expression;  // cc11, same mapping
  uint8_t PanOverride;
  int8_t PanShift;  // (cc10 - 64) >> 4
  uint8_t Sustain;
  int8_t SendShift;  // from cc91; 0 = note-on uses 4
  uint16_t Rpn;      // MSB x 256 + LSB; 0x7F7F = none
  uint16_t DataEntry;
  uint16_t BendRange;  // 1/128 semitone
  int8_t CoarseTune;
  uint8_t FineTune;  // 1/128 semitone, 128 = none
  int8_t Bend;       // -128..127
  uint8_t Pressure;
  uint8_t Modulation;
  uint8_t TremoloControl;
};

// Positions, spans and steps are 20.12 fixed point; multipliers are fractions of 2^32.
struct VoiceState {
  uint32_t EnvState;
  uint32_t PcmAnchor;  // address of the sample at position 0
  int32_t LoopSpan;    // 0 = one-shot
  int32_t StepLimit;
  int32_t Position;
  int32_t BaseStep;
  int32_t Step;
  int32_t Level;
  uint32_t Decay2Mul;
  uint32_t ReleaseMul;
  int32_t Gain;
  int8_t Pan;  // shift count: < 0 attenuates the right side, > 0 the left
  int8_t SendShift;
  int8_t Channel;
  int8_t AppliedBend;
  uint32_t AttackMul;
  uint32_t Decay1Mul;
  uint32_t SustainLevel;
  int32_t PeakLevel;
  uint8_t LfoOn;
  int32_t LfoPeriod;
  uint8_t AppliedPressure;
  uint8_t AppliedModulation;
  uint8_t AppliedTremoloControl;
  int32_t VibratoPhase;
  int32_t TremoloPhase;
  int32_t VibratoDepth;
  int32_t TremoloDepth;
  int32_t VibratoInc;
  int32_t TremoloInc;
  uint32_t Layered;
};

struct EngineState {
  uint8_t RenderMode;  // 0 nothing, 1 no interpolation, 2+ linear interpolation
  uint8_t VoiceCount;
  uint8_t ActiveVoices;
  uint16_t OutputRate;
  uint16_t SendEnable;
  int32_t MasterLeft;
  int32_t MasterRight;
  uint32_t FastReleaseMul;
  std::array<VoiceState, kMaxVoices> Voices;
};

// a x b / divisor, 64-bit product, rounded down; saturates instead of overflowing.
uint32_t MulDiv(uint32_t a, uint32_t b, uint32_t divisor);
constexpr bool IsSupportedVoiceCount(uint32_t voices) {
  return voices == 8 || voices == 16 || voices == 24 || voices == 32;
}

class Engine {
 public:
  explicit Engine(platform::Memory& memory);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Engine API; each returns a SynthResult.
  uint32_t SynthLoad(uint32_t bank);
  uint32_t SynthStart(uint32_t rate, uint32_t voices);
  uint32_t SynthStop();
  uint32_t SynthReset();
  uint32_t SynthShortMsg(uint32_t message);
  uint32_t SynthLongMsg(uint32_t bytes, uint32_t count);
  uint32_t SynthSetMode(uint32_t value);
  uint32_t SynthSetSend(uint32_t value);
  uint32_t SynthSetVolume(uint32_t value);
  // The check behind a polyphony setting: SYNTH_OK for 8, 16, 24 or 32 voices, else SYNTH_FAILED.
  uint32_t SynthCheckPolyphony(uint32_t voices) const;

  // Render entry: frames of 16-bit stereo at output, send values at send. Returns 1 when no
  // voice is sounding afterwards.
  uint32_t SynthRender(uint32_t output, int32_t frames, uint32_t send);

  // Observers for the service layer and tests.
  bool bank_loaded() const { return bank_loaded_; }
  bool engine_started() const { return engine_started_; }
  const EngineState& state() const { return state_; }
  EngineState& state() { return state_; }
  const ChannelState& channel(int ch) const { return channels_[ch]; }
  const VoicePool& pool() const { return pool_; }
  const FormulaTables& tables() const { return tables_; }
  int32_t control_period() const { return control_period_; }
  int32_t control_clock() const { return control_clock_; }
  int32_t pitch_cursor() const { return pitch_cursor_; }
  int32_t lfo_cursor() const { return lfo_cursor_; }
  const std::array<int32_t, 8>& current_lfo_row() const { return *current_lfo_row_; }
  // Bend ratio of a channel in 1/4096.
  int32_t BendRatio(const ChannelState& cs) const;

 private:
  // Bank (bank_loader.cpp).
  int BankInit(uint32_t bank);
  int LoadBank(uint32_t bank);
  uint32_t DrumEntry(int key) const;
  uint32_t ProgramEntry(int program, int layer, int key) const;
  InstrumentRecord& Instrument(uint32_t address) { return mem_.View<InstrumentRecord>(address); }
  WaveRecord& Wave(uint32_t address) { return mem_.View<WaveRecord>(address); }

  // Lifecycle (engine.cpp).
  void EngineInitState(uint32_t rate, uint32_t voices);
  void EngineConfigure(uint32_t rate, uint32_t voices);
  void FastReleaseAll();

  // MIDI (midi.cpp).
  int ShortMessage(uint32_t message);
  void LongMessage(uint32_t bytes, uint32_t count);
  void ChannelMessage(int type, int channel, int data1, int data2);
  void Controller(int channel, int number, int value);
  void ResetChannel(int channel, bool full);
  void ApplyRpn(int channel);
  void GmSystemOn();

  // Notes (note.cpp).
  void NoteOn(int channel, int key, int velocity);
  void NoteOff(int channel, int key);
  bool SetUpLayer(int channel, int key, int velocity, int layer, bool* layered);

  // Rendering (render.cpp, control.cpp).
  void RenderVoices(uint32_t output, int32_t frames, uint32_t send);
  bool RenderVoiceBlock(VoiceState& v, int frames, bool interpolate, bool send);
  void PitchStep();
  void LfoStep();

  platform::Memory& mem_;
  const FormulaTables tables_;

  bool bank_loaded_ = false;
  bool engine_started_ = false;
  bool ever_started_ = false;
  EngineState state_{};
  std::array<ChannelState, kChannels> channels_{};
  VoicePool pool_{};

  // Loaded bank: addresses in simulated memory.
  uint32_t header_ = 0;
  uint32_t drum_map_ = 0;
  uint32_t program_map_ = 0;
  uint32_t instruments_ = 0;
  uint32_t waves_ = 0;
  uint32_t pcm_ = 0;
  uint32_t instrument_count_ = 0;

  // Rate-dependent configuration.
  const std::array<int32_t, 8>* current_lfo_row_ = &LfoRows[0];
  int32_t control_period_ = 0;

  // Control-rate driver.
  int32_t control_clock_ = 0;
  int32_t pitch_cursor_ = -1;
  int32_t lfo_cursor_ = -1;

  // Interpreter running status.
  uint8_t short_status_ = 0;
  uint8_t short_channel_ = 0;
  uint8_t stream_status_ = 0;
  uint8_t stream_channel_ = 0;
  bool in_sysex_ = false;

  // Renderer working state.
  int32_t mix_scratch_[kBlockFrames][2] = {};  // left, right sums
  int32_t send_scratch_[kBlockFrames] = {};
};

}  // namespace vtone
