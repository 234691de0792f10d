// The subsystems' entry points that core calls: bring-up and teardown, suspend and resume, the
// steps of the interrupt dispatcher and the arbitration, the API slots. The composition root
// (vqfm3cv/vqfm3cv.cpp) fills the tables and hands them to the driver at construction, so core
// names no subsystem while every subsystem uses core.
#pragma once
#include <cstdint>
#include <span>

#include "vqfm3cv/core/api.h"
#include "vqfm3cv/core/arbitration.h"

namespace vqfm3cv {

class Vqfm3cv;

using InstanceStep = void (*)(Vqfm3cv& d, uint32_t instance);

// One of the chip's functions as the frame brings it up, suspends, resumes and tears it down;
// the results of bring-up, suspend and resume are not looked at.
struct FunctionEntries {
  uint32_t (*bring_up)(Vqfm3cv& d, uint32_t instance);
  InstanceStep teardown;
  uint32_t (*suspend)(Vqfm3cv& d, uint32_t instance);
  uint32_t (*resume)(Vqfm3cv& d, uint32_t instance);
};

struct DiscoveryEntries {
  void (*read_option_keys)(Vqfm3cv& d);
  bool (*discover_hardware)(Vqfm3cv& d);
  uint8_t (*resources_from_pnp)(Vqfm3cv& d);
  InstanceStep fdma_setup;
  InstanceStep fdma_undo;
  // The first-generation control port.
  bool (*ctl1_probe)(Vqfm3cv& d, uint16_t port);
  void (*ctl1_defaults)(Vqfm3cv& d, uint16_t port);
  bool (*ctl1_install_traps)(Vqfm3cv& d, uint16_t port);
  void (*ctl1_remove_traps)(Vqfm3cv& d);
  uint8_t (*ctl1_read)(Vqfm3cv& d, uint16_t port, uint8_t index);
  void (*ctl1_write)(Vqfm3cv& d, uint16_t port, uint8_t index, uint8_t value);
  InstanceStep ctl1_save;
  InstanceStep ctl1_restore;
};

struct CodecEntries {
  FunctionEntries function;
  void (*vm_ended)(Vqfm3cv& d, uint32_t vm);  // a stream the VM opened goes with it
  // The dispatcher's view of the codec's interrupt.
  uint8_t (*read_status)(Vqfm3cv& d, uint16_t base);
  uint8_t (*read_irq_status)(Vqfm3cv& d, uint16_t base);
  void (*ack_status)(Vqfm3cv& d, uint16_t base, uint8_t value);
  InstanceStep refill;  // a playback block ended: the mixer ring takes the next
  uint32_t (*dma_read_address)(Vqfm3cv& d, uint8_t channel);
};

struct LegacyEntries {
  FunctionEntries fm;
  FunctionEntries sb;
  FunctionEntries mpu;
  InstanceStep sb_routing_on;
  void (*sb_dsp_on_irq)(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle);
  // An MPU-401 input byte for a VM that reads MIDI through the Sound Blaster; false leaves it
  // to the dispatcher.
  bool (*sb_midi_takes_mpu_irq)(Vqfm3cv& d, uint32_t instance, uint32_t irq_handle, uint32_t owner);
  // The synthesizer link a VM that ends held through MIDI out.
  void (*midi_out_vm_ended)(Vqfm3cv& d, uint32_t vm);
  InstanceStep fm_key_off_all;
  InstanceStep midi_all_notes_off;
};

struct PowerEntries {
  bool (*grants)(Vqfm3cv& d, uint32_t instance);  // whether the mode grants an acquisition
  InstanceStep wake_on_acquire;
  InstanceStep after_release;  // applies the mode and arms the idle time-out
  InstanceStep full;
  InstanceStep cancel_idle_time_out;
  bool (*set_mode)(Vqfm3cv& d, uint32_t instance, int32_t mode, uint32_t delay_ms);
  bool (*wtp_present)(Vqfm3cv& d);
  InstanceStep wtp_detect;
  bool (*wtp_save)(Vqfm3cv& d, uint32_t instance);
  bool (*wtp_restore)(Vqfm3cv& d, uint32_t instance);
};

struct EntryPoints {
  DiscoveryEntries discovery;
  CodecEntries codec;
  LegacyEntries legacy;
  PowerEntries power;
  std::span<const ResourceSteps> resources;  // the arbitration's rows
  std::span<const ApiFunction> api;          // the ring-3 API by function number
};

}  // namespace vqfm3cv
