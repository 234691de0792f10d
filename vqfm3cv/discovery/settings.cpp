// The SYSTEM.INI readers: [TAVREN] options, the legacy resource keys and Tonegen keys of
// [QFM3CV.DRV], and the [FDMA] switches. Nothing is written back.
#include "vqfm3cv/discovery/settings.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/profile.h"
#include "platform/profile_calls.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"

namespace vqfm3cv {

namespace {

constexpr const char* kOptionSection = "TAVREN";
constexpr const char* kDriverSection = "QFM3CV.DRV";
// Every key of [QFM3CV.DRV] that a reader below takes.
constexpr const char* kDriverSectionKeys[] = {
    "CVxControlAddress", "WSSAddress",   "WSSInterrupt", "WSSDMADAC",     "WSSDMAADC",   "QFMEnable",
    "MPUEnable",         "MPUAddress",   "MPUInterrupt", "SBEnable",      "SBAddress",   "SBInterrupt",
    "SBDMA",             "GamePortEnable", "TonegenRate", "TonegenVoices", "TonegenEffect", "TonegenMPUOutMode",
};
constexpr const char* kFdmaSection = "FDMA";
// The low byte is 0xFF, which ProgramConfigModeChip writes to the select register of a line or
// channel that is switched off.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The key's value when it is present with one (the platform answers the default for a value
// that is no number); nullopt for a missing or empty key, which keeps the default in place.
std::optional<int32_t> Decimal(Vqfm3cv& d, const char* section, const char* key, int32_t default_value) {
  const platform::ProfileValue v = d.profile.GetProfileDecimalIntEx(default_value, section, key);
  if (v.missing || v.empty) return std::nullopt;
  return v.value;
}
std::optional<bool> Boolean(Vqfm3cv& d, const char* section, const char* key, bool default_value) {
  const platform::ProfileValue v = d.profile.GetProfileBooleanEx(default_value, section, key);
  if (v.missing || v.empty) return std::nullopt;
  return v.value != 0;
}

// Lines and channels: a default replaces the low byte of the preset -1, a key value the low 16
// bits; consumers read the low byte either way.
void SetDefaultByte(uint32_t& field, uint32_t value) { field = (field & ~0xFFu) | (value & 0xFF); }
// From the preset 0xFFFFFFFF a default of 5 gives 0xFFFFFF05, and a key value of 7 then gives
// 0xFFFF0007.
void SetKeyWord(uint32_t& field, int32_t value) { field = (field & ~0xFFFFu) | (uint32_t(value) & 0xFFFF); }

bool FirstGenPortPresent(Vqfm3cv& d) { return d.config().FirstGenPort != 0; }

// Assigns whole fields, so nothing that SetDefaultByte or SetKeyWord stored earlier survives a
// switch-off.
void CodecOff(HardwareConfig& c) {
  c.WssEnabled = 0;
  c.WssIrq = c.PlaybackDma = c.CaptureDma = kNone;
  c.WssBase = 0;
}
void MpuOff(HardwareConfig& c) {
  c.MpuEnabled = 0;
  c.MpuIrq = kNone;
  c.MpuBase = 0;
}
void SbOff(HardwareConfig& c) {
  c.SbEnabled = 0;
  c.SbIrq = c.SbDma = kNone;
  c.SbBase = 0;
}

// Ports a function decodes from its base.
constexpr uint32_t kControlPorts = 2, kFirstGenPorts = 2, kWssPorts = 8, kFmPorts = 8, kMpuPorts = 2, kSbPorts = 16;
constexpr uint32_t kLegacyFmBase = 0x388;

struct PortRange {
  uint32_t first, count;
  bool Meets(const PortRange& o) const {
    return count && o.count && uint64_t(first) < uint64_t(o.first) + o.count && uint64_t(o.first) < uint64_t(first) + count;
  }
};
// The PC's own ports: the DMA and interrupt controllers, the page registers and the rest of the
// motherboard below 0x100, the ISA plug-and-play address and write-data ports, and PCI
// configuration. A function placed on any of them would reprogram the PC.
constexpr PortRange kPcPorts[] = {{0x000, 0x100}, {0x279, 1}, {0xA79, 1}, {0xCF8, 8}};

// A base is placed when its ports stay below 0x10000 and meet neither the PC's own ports nor
// those of a function placed before it (on the legacy path the FM ports are the fixed ones,
// placed before any key is read). `self` is the candidate's own field, which holds a stale
// value while it is judged.
BaseRefusal JudgeBase(const HardwareConfig& c, uint32_t base, uint32_t ports, const uint32_t* self,
                      bool fixed_fm = true) {
  const PortRange candidate{base, ports};
  if (uint64_t(base) + ports > 0x10000) return BaseRefusal::kWraps;
  for (const PortRange& pc : kPcPorts)
    if (candidate.Meets(pc)) return BaseRefusal::kPcPorts;
  const std::pair<const uint32_t*, uint32_t> placed[] = {
      {&c.FirstGenPort, kFirstGenPorts}, {&c.ControlBase, kControlPorts}, {fixed_fm ? nullptr : &c.FmBase, kFmPorts},
      {&c.WssBase, kWssPorts},           {&c.MpuBase, kMpuPorts},         {&c.SbBase, kSbPorts},
  };
  for (const auto& [field, count] : placed) {
    if (field == self) continue;
    const uint32_t at = field ? *field : kLegacyFmBase;
    if (at && candidate.Meets({at, count})) return BaseRefusal::kFunction;
  }
  return BaseRefusal::kNone;
}

// The function a key's refused value switches off: the keys of one function share its prefix.
RefusedFunction FunctionOfKey(const char* key) {
  using F = RefusedFunction;
  const std::string_view k(key);
  return k.starts_with("WSS") ? F::kCodec : k.starts_with("MPU") ? F::kMpu : k.starts_with("SB") ? F::kSoundBlaster : F::kControl;
}

// True when the base is placed; otherwise the refusal is kept for the tools.
bool PlaceBase(Vqfm3cv& d, const char* key, uint32_t base, uint32_t ports, const uint32_t* self) {
  const BaseRefusal why = JudgeBase(d.config(), base, ports, self);
  if (why != BaseRefusal::kNone) d.discovery.RefusedBases.push_back({key, base, ports, why, FunctionOfKey(key)});
  return why == BaseRefusal::kNone;
}

// An option byte takes the low byte of the key's value.
void ReadOptionByte(Vqfm3cv& d, const char* key, uint8_t& field) {
  // The field's present value is the default passed down, so text that is no number leaves it
  // unchanged. Larger numbers are cut: 256 stores 0.
  if (auto v = Decimal(d, kOptionSection, key, field)) field = uint8_t(*v);
}

// The legacy functions' keys. A function reads its enable key (when it has one) and its base
// key first; then each of its resource keys in table order, with the caller's defaults in the
// same order. The first value refused turns the function off and ends its reading.
struct FunctionKeys {
  const char* enable_key;  // nullptr: always enabled
  uint8_t HardwareConfig::*enabled;
  const char* base_key;
  uint32_t HardwareConfig::*base;
  uint32_t ports;
  void (*off)(HardwareConfig&);
};
constexpr FunctionKeys kWssFunction = {nullptr, &HardwareConfig::WssEnabled, "WSSAddress", &HardwareConfig::WssBase,
                                       kWssPorts, CodecOff};
constexpr FunctionKeys kMpuFunction = {"MPUEnable", &HardwareConfig::MpuEnabled, "MPUAddress", &HardwareConfig::MpuBase,
                                       kMpuPorts, MpuOff};
constexpr FunctionKeys kSbFunction = {"SBEnable", &HardwareConfig::SbEnabled, "SBAddress", &HardwareConfig::SbBase,
                                      kSbPorts, SbOff};

// Accepted values as a set of bits 0 to 15.
constexpr uint16_t Values(std::initializer_list<uint8_t> values) {
  uint16_t bits = 0;
  for (uint8_t v : values) bits = uint16_t(bits | 1u << v);
  return bits;
}

struct ResourceKey {
  const FunctionKeys* function;
  const char* key;
  uint32_t HardwareConfig::*field;
  uint16_t with_first_gen;  // accepted when the chip has a first-generation port
  uint16_t without_first_gen;
};
constexpr uint16_t kAnyLine = Values({3, 5, 7, 9, 10, 11});
constexpr ResourceKey kResourceKeys[] = {
    {&kWssFunction, "WSSInterrupt", &HardwareConfig::WssIrq, Values({7, 9, 10, 11}), kAnyLine},
    {&kWssFunction, "WSSDMADAC", &HardwareConfig::PlaybackDma, Values({0, 1, 3}), Values({0, 1, 3})},
    {&kWssFunction, "WSSDMAADC", &HardwareConfig::CaptureDma, Values({0, 1}), Values({0, 1})},
    {&kMpuFunction, "MPUInterrupt", &HardwareConfig::MpuIrq, Values({5, 7, 9, 10}), kAnyLine},
    {&kSbFunction, "SBInterrupt", &HardwareConfig::SbIrq, Values({5, 7, 9, 10, 11}), kAnyLine},
    {&kSbFunction, "SBDMA", &HardwareConfig::SbDma, Values({0, 1, 3}), Values({0, 1, 3})},
};

// Resource values are judged by their low 16 bits.
bool Accepted(int32_t value, uint16_t values) {
  const uint16_t v = uint16_t(value);
  return v < 16 && ((values >> v) & 1);
}

// False when a value was refused and turned the function off.
bool ReadFunctionKeys(Vqfm3cv& d, const FunctionKeys& f, bool enable, std::initializer_list<uint32_t> defaults,
                      uint32_t base) {
  HardwareConfig& c = d.config();
  c.*f.enabled = enable ? 1 : 0;
  const uint32_t* next_default = defaults.begin();
  for (const ResourceKey& k : kResourceKeys)
    if (k.function == &f) SetDefaultByte(c.*k.field, *next_default++);
  c.*f.base = base & 0xFFFF;
  if (f.enable_key) {
    if (auto v = Boolean(d, kDriverSection, f.enable_key, enable)) c.*f.enabled = *v ? 1 : 0;
    if (!(c.*f.enabled)) {
      f.off(c);
      return true;
    }
  }

  if (auto v = Decimal(d, kDriverSection, f.base_key, int32_t(c.*f.base))) c.*f.base = uint32_t(*v) & 0xFFFF;
  if (!PlaceBase(d, f.base_key, c.*f.base, f.ports, &(c.*f.base))) {
    f.off(c);
    return false;
  }
  next_default = defaults.begin();
  for (const ResourceKey& k : kResourceKeys) {
    if (k.function != &f) continue;
    const int32_t default_value = int32_t(*next_default++);
    const auto v = Decimal(d, kDriverSection, k.key, default_value);
    if (!v) continue;
    if (!Accepted(*v, FirstGenPortPresent(d) ? k.with_first_gen : k.without_first_gen)) {
      // Kept for the tools, as a refused base is.
      d.discovery.RefusedBases.push_back({k.key, uint32_t(*v), 0, BaseRefusal::kNotAccepted, FunctionOfKey(k.key)});
      f.off(c);
      return false;
    }
    SetKeyWord(c.*k.field, *v);
  }
  return true;
}

}  // namespace

std::span<const char* const> KnownDriverSectionKeys() { return kDriverSectionKeys; }

void ReadOptionKeys(Vqfm3cv& d) {
  OptionFlags& o = d.options();
  // Presence matters here: no key selects ZvAuto, 0 sets ZvEnabled and 1 sets ZvDisabled. Any
  // other number sets none of the three, and text that is no number answers the default 0 and so
  // sets ZvEnabled.
  if (auto zv = Decimal(d, kOptionSection, "ZVPort", 0)) {
    if (*zv == 0) o.ZvEnabled = 1;
    if (*zv == 1) o.ZvDisabled = 1;
  } else {
    o.ZvAuto = 1;
  }
  ReadOptionByte(d, "CPLMPUBoth", o.CPLMPUBoth);
  ReadOptionByte(d, "ForceCV2", o.ForceCV2);
  // ForceCV2 wins: when it is non-zero, ForceCV3A is not read and keeps its earlier value.
  if (o.ForceCV2 == 0) ReadOptionByte(d, "ForceCV3A", o.ForceCV3A);
  ReadOptionByte(d, "OnlyFM", o.OnlyFM);
  ReadOptionByte(d, "HookService", o.HookService);
  // Kept at full width without a range check; a negative value turns into a very large unsigned
  // one.
  if (auto v = Decimal(d, kOptionSection, "PowerMuteTime", int32_t(o.PowerMuteTime))) o.PowerMuteTime = uint32_t(*v);
  ReadOptionByte(d, "Enable3DBox", o.Enable3DBox);
  ReadOptionByte(d, "Level1Partial", o.Level1Partial);
  // The options below keep their present values when OnlyFM is set; those above have been read by
  // then.
  if (o.OnlyFM) return;
  ReadOptionByte(d, "DelFM", o.DelFM);
  ReadOptionByte(d, "DelMPU", o.DelMPU);
  ReadOptionByte(d, "DelTonegen", o.DelTonegen);
  ReadOptionByte(d, "EnableSRS", o.EnableSRS);
  ReadOptionByte(d, "MIC20db", o.MIC20db);
  ReadOptionByte(d, "3DWideLRDisable", o.Wide3DLRDisable);
  ReadOptionByte(d, "VolumeToLinear", o.VolumeToLinear);
  // Compared before narrowing, so 257 is refused here although its low byte is 1.
  if (auto v = Decimal(d, kOptionSection, "MicLRMute", 0); v && (*v == 1 || *v == 2)) o.MicLRMute = uint8_t(*v);
  ReadOptionByte(d, "EnableWXJSerialPM", o.EnableWXJSerialPM);
}

bool ReadWssKeys(Vqfm3cv& d, uint32_t irq, uint32_t playback_dma, uint32_t capture_dma, uint32_t base) {
  return ReadFunctionKeys(d, kWssFunction, true, {irq, playback_dma, capture_dma}, base);
}

// The key overrides the caller's choice. FmBase is only ever cleared here, so an enabled FM
// function keeps the base already stored in the configuration.
void ReadFmKey(Vqfm3cv& d, bool enable) {
  HardwareConfig& c = d.config();
  c.FmEnabled = enable ? 1 : 0;
  if (auto v = Boolean(d, kDriverSection, "QFMEnable", enable)) c.FmEnabled = *v ? 1 : 0;
  if (!c.FmEnabled) c.FmBase = 0;
}

void ReadMpuKeys(Vqfm3cv& d, bool enable, uint32_t irq, uint32_t base) {
  ReadFunctionKeys(d, kMpuFunction, enable, {irq}, base);
}

void ReadSbKeys(Vqfm3cv& d, bool enable, uint32_t irq, uint32_t dma, uint32_t base) {
  ReadFunctionKeys(d, kSbFunction, enable, {irq, dma}, base);
}

// Only the switch is configurable, because ProgramConfigModeChip uses the constant kGamePortBase
// for the address.
void ReadGamePortKey(Vqfm3cv& d, bool enable) {
  HardwareConfig& c = d.config();
  c.GamePortEnabled = enable ? 1 : 0;
  if (auto v = Boolean(d, kDriverSection, "GamePortEnable", enable)) c.GamePortEnabled = *v ? 1 : 0;
}

bool PlaceReportedBase(Vqfm3cv& d, uint32_t HardwareConfig::*field, uint32_t base) {
  using F = RefusedFunction;
  const struct {
    uint32_t HardwareConfig::*field;
    F function;
    uint32_t ports;
  } kReported[] = {{&HardwareConfig::FirstGenPort, F::kFirstGenPort, kFirstGenPorts},
                   {&HardwareConfig::ControlBase, F::kControl, kControlPorts},
                   {&HardwareConfig::SbBase, F::kSoundBlaster, kSbPorts},
                   {&HardwareConfig::WssBase, F::kCodec, kWssPorts},
                   {&HardwareConfig::FmBase, F::kFm, kFmPorts},
                   {&HardwareConfig::MpuBase, F::kMpu, kMpuPorts}};
  HardwareConfig& c = d.config();
  for (const auto& r : kReported) {
    if (r.field != field) continue;
    const BaseRefusal why = JudgeBase(c, base, r.ports, &(c.*field), false);
    if (why != BaseRefusal::kNone)
      d.discovery.RefusedBases.push_back({nullptr, base, r.ports, why, r.function});
    return why == BaseRefusal::kNone;
  }
  return false;
}

uint32_t ReadControlAddressKey(Vqfm3cv& d, uint32_t default_base) {
  HardwareConfig& c = d.config();
  c.ControlBase = default_base;
  if (auto v = Decimal(d, kDriverSection, "CVxControlAddress", int32_t(default_base))) {
    // A control block that cannot be placed is taken as absent.
    const bool placed = PlaceBase(d, "CVxControlAddress", uint32_t(*v), kControlPorts, &c.ControlBase);
    c.ControlBase = placed ? uint32_t(*v) : 0;
  }
  return c.ControlBase;
}

void ReadTonegenKeys(Vqfm3cv& d) {
  SynthProfile& s = d.discovery.synth;
  // Resets the whole profile first, so a repeated call starts afresh. The same numbers are passed
  // as key defaults below, which makes text that is no number act like a missing key.
  s = {0, 22050, 24, 0};
  if (auto v = Decimal(d, kDriverSection, "TonegenMPUOutMode", 0)) s.TonegenMPUOutMode = uint32_t(*v);
  if (auto v = Decimal(d, kDriverSection, "TonegenRate", 22050)) s.TonegenRate = uint32_t(*v);
  if (auto v = Decimal(d, kDriverSection, "TonegenVoices", 24)) s.TonegenVoices = uint32_t(*v);
  if (auto v = Decimal(d, kDriverSection, "TonegenEffect", 0)) s.TonegenEffect = uint32_t(*v);
}

// Missing, empty and non-numeric values all give 0; a number is returned as it stands, not reduced
// to 0 or 1.
uint32_t ReadPlaybackDisabled(Vqfm3cv& d) {
  return uint32_t(Decimal(d, kFdmaSection, "PlaybackDisabled", 0).value_or(0));
}

uint32_t ReadCaptureDisabled(Vqfm3cv& d) {
  return uint32_t(Decimal(d, kFdmaSection, "CaptureDisabled", 0).value_or(0));
}

}  // namespace vqfm3cv
