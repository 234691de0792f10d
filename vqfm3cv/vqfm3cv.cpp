// The driver's composition root: it owns every subsystem's state, fills the tables of entry
// points through which core calls the subsystems, and registers the subsystems' code in the
// order that fixes their code addresses.
#include "vqfm3cv/vqfm3cv.h"

#include <iterator>

#include "platform/ddb.h"
#include "vqfm3cv/codec/codec_api.h"
#include "vqfm3cv/codec/codec_function.h"
#include "vqfm3cv/codec/codec_regs.h"
#include "vqfm3cv/codec/codec_state.h"
#include "vqfm3cv/codec/dma_program.h"
#include "vqfm3cv/codec/link_state.h"
#include "vqfm3cv/codec/mix_ring.h"
#include "vqfm3cv/codec/ring_state.h"
#include "vqfm3cv/codec/stream_api.h"
#include "vqfm3cv/codec/stream_state.h"
#include "vqfm3cv/codec/synth_api.h"
#include "vqfm3cv/codec/synth_link.h"
#include "vqfm3cv/codec/wave_stream.h"
#include "vqfm3cv/core/api.h"
#include "vqfm3cv/core/api_board.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/interrupt_state.h"
#include "vqfm3cv/core/interrupts.h"
#include "vqfm3cv/discovery/discovery.h"
#include "vqfm3cv/discovery/discovery_state.h"
#include "vqfm3cv/discovery/fdma.h"
#include "vqfm3cv/discovery/settings.h"
#include "vqfm3cv/legacy/fm.h"
#include "vqfm3cv/legacy/legacy_state.h"
#include "vqfm3cv/legacy/mpu.h"
#include "vqfm3cv/legacy/sb.h"
#include "vqfm3cv/legacy/sb_midi.h"
#include "vqfm3cv/legacy/virtual_mpu.h"
#include "vqfm3cv/power/power.h"
#include "vqfm3cv/power/power_api.h"
#include "vqfm3cv/power/power_state.h"
#include "vqfm3cv/power/wtp.h"

namespace vqfm3cv {

namespace {

// The size is taken from the list, so a slot left out shows as a short table rather than a null entry.
constexpr ApiFunction kApiTable[] = {
    ApiGetVersion,         // 0
    ApiCopyInstance,       // 1
    ApiAcquire,            // 2
    ApiRelease,            // 3
    ApiGetEvents,          // 4
    ApiClearEvents,        // 5
    ApiMidiInRead,         // 6
    ApiMidiInFlush,        // 7
    ApiIrqRoutingOff,      // 8
    ApiIrqRoutingRestore,  // 9
    ApiWriteDmaBuffer,     // 10
    ApiReadDmaBuffer,      // 11
    ApiGetDmaPosition,     // 12
    ApiGetVmCount,         // 13
    ApiSetFlag,            // 14
    ApiClearFlag,          // 15
    ApiNop,                // 16
    ApiGetFlag,            // 17
    ApiStreamOpen,         // 18
    ApiStreamStart,        // 19
    ApiStreamStop,         // 20
    ApiStreamAddBuffer,    // 21
    ApiStreamPause,        // 22
    ApiStreamResume,       // 23
    ApiStreamReset,        // 24
    ApiStreamBreakLoop,    // 25
    ApiStreamGetPosition,  // 26
    ApiStreamSetVolume,    // 27
    ApiStreamClose,        // 28
    ApiSynthOpen,          // 29
    ApiSynthGet,           // 30
    ApiSynthSetRate,       // 31
    ApiSynthSetVoices,     // 32
    ApiSynthSetEffect,     // 33
    ApiSynthStart,         // 34
    ApiSynthStop,          // 35
    ApiSynthReset,         // 36
    ApiSynthShortMsg,      // 37
    ApiSynthLongMsg,       // 38
    ApiSynthSetVolume,     // 39
    ApiSynthClose,         // 40
    ApiSynthSetMpuOutMode, // 41
    ApiGetTicks,           // 42
    ApiDecTicks,           // 43
    ApiDirectCodecBegin,   // 44
    ApiDirectCodecEnd,     // 45
    ApiStreamPeak,         // 46
    ApiSynthPeak,          // 47
    ApiZvOn,               // 48
    ApiZvOff,              // 49
    ApiSetPowerMode,       // 50
    ApiWriteCtlReg,        // 51
    ApiBoardSwitch,        // 52
    ApiGetPowerState,      // 53
    ApiNotify,             // 54
    ApiSetUserValue,       // 55
    ApiMicBoost,           // 56
    ApiMixerVersion,       // 57
    ApiSynthVersion,       // 58
    ApiSetReg2Bits45,      // 59
    ApiSynthRunning,       // 60
    ApiGetOptions,         // 61
    ApiSetRing3Callback,   // 62
    ApiStorePowerMode,     // 63
};
// The position in the table is the function number, so a new entry belongs at the end and needs
// the shared count raised with it. Numbers 0 to 63 make 64 entries; a mismatch stops the build
// here. The check sees only the count, so two entries swapped by mistake would still compile.
static_assert(std::size(kApiTable) == shared::qfm3cv::kFunctionCount);

// RES_SB_ALT and RES_CONTROL have no row: always granted, they own nothing.
constexpr ResourceSteps kResourceSteps[] = {
    {kResWaveOut, CodecWaveOutAcquire, nullptr, CodecWaveOutRelease},
    {kResWaveIn, CodecWaveInAcquire, nullptr, CodecWaveInRelease},
    {kResFm, FmAcquire, nullptr, FmRelease},
    {kResMidiOut, MidiOutAcquire, nullptr, MidiOutRelease},
    {kResMidiIn, MidiInAcquire, nullptr, MidiInRelease},
    {kResSb, SbAcquire, SbAfterWake, SbRelease},
};

// Designated initializers must follow the order in which the members are declared. Unlike the
// table above, a function pointer left out here does not stop the build but falls back to its
// default, so a new member needs its row added by hand. The four-entry groups for codec, FM, Sound
// Blaster and MPU share one order: bring-up, teardown, suspend, resume.
constexpr EntryPoints kEntryPoints{
    .discovery =
        {
            .read_option_keys = ReadOptionKeys,
            .discover_hardware = DiscoverHardware,
            .resources_from_pnp = DiscoveredFromPnp,
            .fdma_setup = FdmaSetup,
            .fdma_undo = FdmaUndo,
            .ctl1_probe = Ctl1Probe,
            .ctl1_defaults = Ctl1Defaults,
            .ctl1_install_traps = Ctl1InstallTraps,
            .ctl1_remove_traps = Ctl1RemoveTraps,
            .ctl1_read = Ctl1Read,
            .ctl1_write = Ctl1Write,
            .ctl1_save = Ctl1Save,
            .ctl1_restore = Ctl1Restore,
        },
    .codec =
        {
            .function = {CodecBringUp, CodecTeardown, CodecSuspend, CodecResume},
            .vm_ended = StreamVmEnded,
            .read_status = WssReadStatus,
            .read_irq_status = WssReadIrqStatus,
            .ack_status = WssAckStatus,
            .refill = MixRingOnPlaybackIrq,
            .dma_read_address = DmaReadAddress,
        },
    .legacy =
        {
            .fm = {FmBringUp, FmTeardown, FmSuspend, FmResume},
            .sb = {SbBringUp, SbTeardown, SbSuspend, SbResume},
            .mpu = {MpuBringUp, MpuTeardown, MpuSuspend, MpuResume},
            .sb_routing_on = SbRoutingOn,
            .sb_dsp_on_irq = SbDspOnIrq,
            .sb_midi_takes_mpu_irq = SbMidiTakesMpuIrq,
            .midi_out_vm_ended = ReleaseSynthOnVmEnd,
            .fm_key_off_all = FmKeyOffAll,
            .midi_all_notes_off = MidiAllNotesOff,
        },
    .power =
        {
            .grants = PowerGrantsAcquisition,
            .wake_on_acquire = PowerWakeOnAcquire,
            .after_release = PowerAfterRelease,
            .full = PowerFull,
            .cancel_idle_time_out = CancelIdleTimeOut,
            .set_mode = SetPowerMode,
            .wtp_present = WtpPresent,
            .wtp_detect = WtpDetect,
            .wtp_save = WtpSaveState,
            .wtp_restore = WtpRestoreState,
        },
    .resources = kResourceSteps,
    .api = kApiTable,
};

// Every subsystem's state, value-initialized as the driver loads; a base ahead of the driver, so
// that it is there before the driver's constructor names it and goes after its destructor.
struct SubsystemStates {
  // Also holds the configuration and the options, which the constructor below passes on as parts
  // of their own; they therefore live exactly as long as this member.
  DiscoveryState discovery_state{};
  InterruptState interrupt_state{};
  CodecState codec_state{};
  RingState ring_state{};
  StreamState stream_state{};
  LinkState link_state{};
  LegacyState legacy_state{};
  PowerState power_state{};
  platform::Ddb ddb_record{};
};

// Bases are built in the order of this line, whatever order the constructor's initializer list
// uses, so the states must stay first here. The private base keeps them out of reach of code that
// holds the driver.
class LoadedDriver final : private SubsystemStates, public Vqfm3cv {
 public:
  explicit LoadedDriver(platform::Platform& plat)
      : SubsystemStates(),
        Vqfm3cv(plat, Parts{discovery_state, discovery_state.config, discovery_state.options, interrupt_state,
                            codec_state, ring_state, stream_state, link_state, legacy_state, power_state,
                            kEntryPoints, ddb_record}) {
    // Runs in the constructor body, when both bases are complete and the driver can be passed on.
    // The sequence is part of the result: sorting these calls or moving one changes the addresses
    // the subsystems' code receives.
    RegisterPowerCode(*this);
    RegisterControlRegisterCode(*this);
    RegisterDiscoveryCode(*this);
    RegisterInterruptCode(*this);
    RegisterCodecCode(*this);
    RegisterFmCode(*this);
    RegisterRingCode(*this);
    RegisterStreamCode(*this);
    RegisterSynthLinkCode(*this);
    RegisterMpuCode(*this);
    RegisterSbCode(*this);
  }
};

}  // namespace

// The caller owns the result. States and driver are one object, so releasing the pointer ends both
// together.
std::unique_ptr<platform::Driver> MakeDriver(platform::Platform& plat) {
  // LoadedDriver is local to this source file, which makes this function the one way for other
  // code to create it.
  return std::make_unique<LoadedDriver>(plat);
}

namespace {

// Translates the discovery code's own enumeration into the public one, so that the public header
// need not include the discovery types.
StartupReport::Function FunctionOf(RefusedFunction f) {
  using F = StartupReport::Function;
  // There is no default case on purpose of coverage: a compiler that checks switches over
  // enumerations can then point out an enumerator added without a case.
  switch (f) {
    case RefusedFunction::kCodec: return F::kCodec;
    case RefusedFunction::kMpu: return F::kMpu;
    case RefusedFunction::kSoundBlaster: return F::kSoundBlaster;
    case RefusedFunction::kControl: return F::kControl;
    case RefusedFunction::kFm: return F::kFm;
    case RefusedFunction::kFirstGenPort: return F::kFirstGenPort;
  }
  // Reached only by a value that matches none of the cases; the function still has to return
  // something on that path.
  return F::kControl;
}

}  // namespace

// Hands out a view of the key list and copies nothing.
std::span<const char* const> DriverSectionKeys() { return KnownDriverSectionKeys(); }

// Builds a fresh report at each call from what discovery recorded. It changes nothing in the
// driver, and later changes there do not reach a report already handed out.
std::optional<StartupReport> ReportOf(const platform::Driver& driver) {
  // Has to come before the cast below: static_cast does no checking at run time, and treating
  // another driver as this one would be undefined behaviour.
  if (driver.ddb().device_id != kDeviceId) return std::nullopt;
  // A reference into the running driver, used only while the report is being filled.
  const DiscoveryState& found = static_cast<const Vqfm3cv&>(driver).discovery;
  StartupReport report;
  // Converts by number, so the values of Route must stay equal to those stored in ConfigRoute: a
  // stored 2 becomes kFromPnp. Renumbering one side alone would give a wrong route without any
  // compile error.
  report.route = StartupReport::Route(found.config.ConfigRoute);
  report.resources_from_pnp = found.ResourcesFromPnp != 0;
  // Keeps the order in which discovery stored the refusals, which is the order the report
  // promises.
  for (const DiscoveryState::RefusedBase& r : found.RefusedBases) {
    using Reason = StartupReport::Reason;
    // Three refusals are matched by name and everything else becomes kNotAccepted. A new kind of
    // refusal would land there too until it gets its own branch.
    const Reason reason = r.why == BaseRefusal::kWraps     ? Reason::kWraps
                          : r.why == BaseRefusal::kPcPorts ? Reason::kPcPorts
                          : r.why == BaseRefusal::kFunction ? Reason::kOtherFunction
                                                            : Reason::kNotAccepted;
    // Copies the key's pointer and not its text, so the text must outlive the report. A base of
    // 0xFFFC spanning 8 ports, refused as wrapping, appears with value 0xFFFC, ports 8 and reason
    // kWraps.
    report.refused.push_back({r.key, FunctionOf(r.function), reason, r.base, r.ports});
  }
  // An empty refusal list still gives a report; only a different driver gives nullopt.
  return report;
}

}  // namespace vqfm3cv
