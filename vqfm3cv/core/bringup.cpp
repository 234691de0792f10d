/*
 * Brings a chip instance up from its resource list and takes it down again by key, and claims or
 * gives back the first-generation control port. Bring-up creates the instance record first, then
 * settles the chip generation and the ZV options, because the DMA check, the function bring-ups
 * and the choice of registers to save all come after and work from that record. Teardown looks the
 * record up by key, undoes routing and power before the functions, and destroys the record last.
 */
#include "vqfm3cv/core/bringup.h"

#include "platform/cpu.h"
#include "vqfm3cv/core/arbitration.h"
#include "vqfm3cv/core/config.h"
#include "vqfm3cv/core/control_regs.h"
#include "vqfm3cv/core/driver.h"
#include "vqfm3cv/core/entry_points.h"
#include "vqfm3cv/core/instance.h"
#include "vqfm3cv/core/instance_list.h"

namespace vqfm3cv {

uint32_t ClaimControlAddress(Vqfm3cv& d, uint32_t /*instance_key*/, uint16_t port) {
  // The probe and the defaults are skipped once the address was claimed, or when plug-and-play
  // supplied the resources. The traps are installed on every path that does not fail the probe.
  if (!d.core.ControlAddressClaimed && d.config().ConfigRoute != kRouteFromPnp) {
    if (!d.entry.discovery.ctl1_probe(d, port)) return kBringUpMissing;
    d.entry.discovery.ctl1_defaults(d, port);
  }
  d.entry.discovery.ctl1_install_traps(d, port);
  d.core.ClaimedFirstGenPort = port;
  d.core.ControlAddressClaimed = 1;
  return kBringUpOk;
}

// ControlAddressClaimed stays 1, so a later claim goes straight to installing the traps.
void ReleaseControlAddress(Vqfm3cv& d) {
  d.entry.discovery.ctl1_remove_traps(d);
  d.core.ClaimedFirstGenPort = 0;
}

uint8_t ReadChipGeneration(Vqfm3cv& d, uint16_t control_base) {
  // The low three bits hold the generation less one: a register value of 0x82 gives 3, and the
  // result is always 1 to 8.
  return uint8_t((CtlRead(d, control_base, ctl::kGeneration) & 7) + 1);
}

// Call this only after ChipGeneration is set. Generation 0, an instance without a control port,
// also counts as early.
void DetectSingleDma(Vqfm3cv& d, uint32_t instance) {
  DeviceInstance& inst = d.Instance(instance);
  const bool same = inst.PlaybackDma == inst.CaptureDma;
  inst.SingleDma = same ? 1 : 0;
  inst.SingleDmaEarly = (same && inst.ChipGeneration < 2) ? 1 : 0;
}

uint32_t InstanceBringUp(Vqfm3cv& d, const BringUpArgs& a) {
  // One base already listed for another instance is enough to refuse, before anything is created
  // or written.
  if (FindInstance(d, a.FmBase, kRowFmBase) || FindInstance(d, a.WssBase, kRowWssBase) ||
      FindInstance(d, a.SbBase, kRowSbBase) || FindInstance(d, a.MpuBase, kRowMpuBase))
    return kBringUpDuplicate;
  if (!CreateInstance(d, {a.InstanceKey, a.FmBase, a.WssBase, a.SbBase, a.MpuBase, a.ControlBase,
                          a.WssIrq, a.SbIrq, a.MpuIrq, a.PlaybackDma, a.CaptureDma, a.SbDma}))
    return kBringUpDuplicate;
  const uint32_t instance = FindInstance(d, a.InstanceKey, kRowInstanceKey);
  if (!instance) return kBringUpDuplicate;

  d.entry.power.wtp_detect(d, instance);
  d.Instance(instance).DmaConfig = uint8_t(a.Ctl6Value);
  d.Instance(instance).ChipGeneration = 0;

  OptionFlags& opt = d.options();
  const uint16_t control_base = uint16_t(a.ControlBase);
  // Without a control port the generation stays 0 and ZV is switched off in the options.
  if (!control_base) {
    opt.ZvEnabled = 0;
    opt.ZvDisabled = 1;
  } else if (opt.ForceCV2 == 1) {
    // Forcing generation 2 skips the chip read, and with it both ZvAuto and ForceCV3A.
    d.Instance(instance).ChipGeneration = 2;
  } else {
    uint8_t generation = ReadChipGeneration(d, control_base);
    // The automatic switch-on sees the generation before a ForceCV3A fold.
    if (opt.ZvAuto && generation >= 3) {
      opt.ZvEnabled = 1;
      ZvOn(d, control_base);
    }
    // Generations 4 to 6 fold to 3; 7 and 8 stay as read.
    if (opt.ForceCV3A == 1 && generation >= 4 && generation <= 6) generation = 3;
    d.Instance(instance).ChipGeneration = generation;
  }
  const uint8_t generation = d.Instance(instance).ChipGeneration;
  // This also undoes a ZvEnabled option set beforehand, so on a generation 2 chip ZvManaged turns
  // false.
  if (generation < 3) {
    opt.ZvEnabled = 0;
    if (control_base) ZvOff(d, control_base);
  }
  // A generation of 3 or more implies a control port, so control_base needs no test here.
  if (generation >= 3) CtlWrite(d, control_base, ctl::kReg17, 0x10);
  DetectSingleDma(d, instance);
  d.entry.discovery.fdma_setup(d, instance);

  // Function bring-ups: their results are not looked at, a function that fails is missing.
  const EntryPoints& e = d.entry;
  if (uint16_t(a.FmBase)) e.legacy.fm.bring_up(d, instance);
  if (uint16_t(a.WssBase)) e.codec.function.bring_up(d, instance);
  if (uint16_t(a.SbBase)) e.legacy.sb.bring_up(d, instance);
  DeviceInstance& inst = d.Instance(instance);
  inst.GamePortEnabled = d.config().GamePortEnabled;
  inst.MpuConfigured = uint16_t(d.config().MpuBase) ? 1 : 0;
  if (inst.MpuConfigured) e.legacy.mpu.bring_up(d, instance);
  // Below generation 2 the first-generation registers are kept instead, so that a critical
  // resume after an unannounced power loss restores programmed values rather than zeros.
  if (d.Instance(instance).ChipGeneration >= 2) {
    CtlSaveRegs(d, instance);
  } else if (d.core.ClaimedFirstGenPort) {
    e.discovery.ctl1_save(d, instance);
  }
  return kBringUpOk;
}

void InstanceTeardown(Vqfm3cv& d, uint32_t instance_key) {
  platform::FlagsKept flags(d.cpu);
  const uint32_t instance = FindInstance(d, instance_key, kRowInstanceKey);
  if (instance) {
    const EntryPoints& e = d.entry;
    e.legacy.sb_routing_on(d, instance);
    e.discovery.fdma_undo(d, instance);
    // Power is dealt with before the function teardowns below, which still need the record and its
    // bases.
    if (d.Instance(instance).ChipGeneration >= 2) {
      e.power.full(d, instance);
    } else {
      e.power.cancel_idle_time_out(d, instance);  // every release armed one, on any generation
    }
    if (d.Instance(instance).FmBase) e.legacy.fm.teardown(d, instance);
    if (d.Instance(instance).WssBase) e.codec.function.teardown(d, instance);
    if (d.Instance(instance).SbBase) e.legacy.sb.teardown(d, instance);
    if (d.Instance(instance).MpuBase) e.legacy.mpu.teardown(d, instance);
  }
  // Runs for an unknown key too; for a known one it must stay last, since the steps above read the
  // record.
  DestroyInstance(d, instance_key);
}

}  // namespace vqfm3cv
