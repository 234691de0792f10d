// The card's ring-3 driver as a program in a VM makes its calls to the hardware driver's API:
// the instance copy, acquire and release, the wave stream with its headers in the program's own
// memory, and the synthesizer. The player, the benchmarks, qfm3boot and the tests drive the
// machine through it, in the API's own terms; every answer is the call's AX unless said.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/ring3_client.h"
#include "platform/client_regs.h"
#include "shared/qfm3cv_api.h"

namespace machine {

class CardDriver {
 public:
  using Far = Ring3Client::Far;
  // A wave header and its data in the program's memory.
  struct WaveBuffer {
    Far header;
    Far data;
  };

  CardDriver(Pc& pc, uint32_t vm, Ring3Client::Mode mode = Ring3Client::Mode::Protected);

  Ring3Client& client() { return client_; }
  uint32_t vm() const { return client_.vm(); }
  platform::ClientRegs Call(uint16_t function, platform::ClientRegs in = {});
  uint16_t CallAx(uint16_t function, platform::ClientRegs in = {}) { return uint16_t(Call(function, in).eax); }
  bool carry() const { return client_.carry(); }
  static uint32_t FarAddress(const Far& f) { return uint32_t(f.segment) << 16 | f.offset; }

  // The program's copy of the instance, read at the offsets of shared::qfm3cv::instance.
  struct InstanceCopy {
    std::vector<uint8_t> bytes;
    uint8_t U8(uint16_t at) const { return bytes.at(at); }
    uint16_t U16(uint16_t at) const { return uint16_t(U8(at) | U8(at + 1) << 8); }
    uint32_t U32(uint16_t at) const { return U16(at) | uint32_t(U16(at + 2)) << 16; }
  };

  // API 1: the first `bytes` of the instance with `key`; nullopt when the driver refuses.
  std::optional<InstanceCopy> CopyInstance(uint32_t key = 0, uint16_t bytes = shared::qfm3cv::instance::kCopyBytes);
  uint16_t Acquire(uint16_t base, uint32_t resource);
  uint16_t Release(uint16_t base, uint32_t resource);
  // The interrupt line unmasked in the program's VM, as its interrupt setup leaves it.
  void UnmaskLine(uint8_t irq);

  // The wave stream. `callback` is a 16:16 address of ring-3 code (0: none).
  uint16_t StreamOpen(uint32_t callback = 0);
  uint16_t StreamStart(uint32_t key, uint32_t rate, uint8_t format, uint8_t expand = 0);
  uint16_t StreamStop(uint32_t key);
  uint16_t StreamClose() { return CallAx(shared::qfm3cv::kStreamClose); }
  uint16_t StreamSetVolume(uint32_t volume);
  // A header of `header_bytes` (the whole WAVEHDR unless a test wants it shorter) and room for
  // `data_bytes` of data, in the program's memory.
  WaveBuffer AllocBuffer(uint32_t data_bytes, uint32_t header_bytes = sizeof(shared::qfm3cv::WaveHeader));
  // The header zeroed, then its length, flags and loop count; the data written at its start.
  void FillBuffer(const WaveBuffer& b, std::span<const uint8_t> data, uint32_t flags = 0, uint32_t loops = 0);
  // The header alone made ready again, for data already in place.
  void ResetHeader(const WaveBuffer& b, uint32_t length, uint32_t flags = 0, uint32_t loops = 0);
  uint16_t Queue(uint32_t key, const WaveBuffer& b);
  uint32_t Flags(const WaveBuffer& b);
  bool Done(const WaveBuffer& b) { return Flags(b) & shared::qfm3cv::kWhdrDone; }

  // Power: API 50 requests a mode (false when refused), API 63 stores one without applying it,
  // API 53 reports the mode (1), the idle delay (2) or the state (3) as DX:AX.
  bool SetPowerMode(uint32_t key, int32_t mode, uint32_t delay_ms);
  bool StorePowerMode(uint32_t key, int32_t mode, uint32_t delay_ms);
  std::optional<uint32_t> GetPowerState(uint32_t key, uint32_t what);

  // The codec used directly: API 44 sets it to `rate` with capture format `capture_format`
  // (false when refused), API 45 gives it back to the mixer path. API 42 reads the codec
  // timer's tick count, API 43 counts one down; API 56 switches the microphone boost.
  bool DirectCodecBegin(uint32_t key, uint32_t rate, uint16_t capture_format);
  bool DirectCodecEnd(uint32_t key) { return KeyCall(shared::qfm3cv::kDirectCodecEnd, key); }
  uint16_t GetTicks() { return CallAx(shared::qfm3cv::kGetTicks); }
  void DecTicks() { Call(shared::qfm3cv::kDecTicks); }
  bool MicBoost(uint32_t key, bool on);
  // The ZV port (APIs 48 and 49), false when refused.
  bool ZvOn(uint32_t key) { return KeyCall(shared::qfm3cv::kZvOn, key); }
  bool ZvOff(uint32_t key) { return KeyCall(shared::qfm3cv::kZvOff, key); }
  // API 61: the option bits as DX:AX.
  uint32_t GetOptions();
  // APIs 57 and 58: major << 8 | minor.
  uint16_t MixerVersion() { return CallAx(shared::qfm3cv::kMixerVersion); }
  uint16_t SynthVersion() { return CallAx(shared::qfm3cv::kSynthVersion); }

  // The synthesizer.
  uint16_t SynthOpen() { return CallAx(shared::qfm3cv::kSynthOpen); }
  uint16_t SynthSetRate(uint32_t rate) { return CallAx(shared::qfm3cv::kSynthSetRate, Eax(rate)); }
  uint16_t SynthSetVoices(uint32_t voices) { return CallAx(shared::qfm3cv::kSynthSetVoices, Eax(voices)); }
  uint16_t SynthSetEffect(uint32_t effect) { return CallAx(shared::qfm3cv::kSynthSetEffect, Eax(effect)); }
  uint16_t SynthSetVolume(uint32_t volume) { return CallAx(shared::qfm3cv::kSynthSetVolume, Eax(volume)); }
  // API 41: 1 plays a DOS program's MPU-401 output on the synthesizer, 0 sends it to the MPU-401.
  uint16_t SynthSetMpuOutMode(uint32_t mode) { return CallAx(shared::qfm3cv::kSynthSetMpuOutMode, Eax(mode)); }
  uint16_t SynthStart(uint32_t key);
  uint16_t SynthStop() { return CallAx(shared::qfm3cv::kSynthStop); }
  uint16_t SynthClose() { return CallAx(shared::qfm3cv::kSynthClose); }
  // API 30: the link's rate, voices, effect or MPU-out mode (`what` 0..3), BX:AX as one value.
  uint32_t SynthGet(uint32_t what);
  // A channel message packed as the API takes it: status, then the two data bytes above it.
  uint16_t SynthShortMsg(uint32_t key, uint32_t message);
  // A System Exclusive block, copied into a buffer of the program's first (at most 64 KB).
  uint16_t SynthLongMsg(uint32_t key, std::span<const uint8_t> bytes);

 private:
  // A function taking only the key in ECX; false when refused.
  bool KeyCall(uint16_t function, uint32_t key) {
    platform::ClientRegs in{};
    in.ecx = key;
    Call(function, in);
    return !carry();
  }
  static platform::ClientRegs Eax(uint32_t eax) {
    platform::ClientRegs in{};
    in.eax = eax;
    return in;
  }

  Pc& pc_;
  Ring3Client client_;
  std::optional<Far> sysex_;
};

}  // namespace machine
