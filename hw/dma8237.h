// The PC/AT pair of 8237A DMA controllers with their page registers: the first controller
// (channels 0-3, byte transfers) at 0x00-0x0F, the second (channels 4-7, word transfers) at
// 0xC0-0xDF, cascaded into the second's channel 4, and the 74LS612 page registers at 0x81-0x8F.
//
// Modelled: base and current address and count registers behind the byte-pointer flip-flop,
// mode (transfer type, auto-initialize, address decrement), single and all-channel masks,
// master clear, the command register's controller-disable bit, terminal count (status bits
// 0-3, cleared when the status is read; the channel masks itself unless it auto-initializes,
// which reloads the current address and count from the base registers), and the DREQ status
// bits the devices report. Devices move data at their own rate through FromMemory/ToMemory.
// Channels 0-3 address page << 16 | address and wrap inside the 64 KB page; channels 5-7
// address (page & 0xFE) << 16 | word address << 1 and wrap inside the 128 KB page: the page
// never carries. The current address always reads as the next address to transfer.
// Channels 0-3 transfer only while channel 4 is unmasked in cascade mode, as on the AT.
// Not modelled: memory-to-memory transfers (the temporary register reads 0), software requests
// (stored only), transfer priority and timing between devices (each device's pull is exact in
// itself), the compressed-timing and polarity bits of the command register (stored only).
// Pinned down: reads of the write-only registers float (0xFF); the second controller ignores
// address line 0, so each of its registers also answers at the odd port above it; a transfer
// whose direction disagrees with the mode (or a verify transfer) counts and moves no memory,
// the device reading 0xFF; memory beyond the installed physical memory reads 0xFF and ignores
// writes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "hw/device.h"
#include "platform/port_device.h"

namespace platform {
class Memory;
}  // namespace platform

namespace hw {

namespace dma {
inline constexpr uint16_t kFirstBase = 0x00;   // channels 0-3, registers at consecutive ports
inline constexpr uint16_t kSecondBase = 0xC0;  // channels 4-7, registers at even ports

// Register numbers within a controller (port offset on the first, offset >> 1 on the second).
// 0-7: channel n's address at 2n, its count at 2n + 1.
inline constexpr uint8_t kStatusCommand = 0x08;  // read status, write command
inline constexpr uint8_t kRequest = 0x09;
inline constexpr uint8_t kSingleMask = 0x0A;
inline constexpr uint8_t kMode = 0x0B;
inline constexpr uint8_t kClearFlipFlop = 0x0C;
inline constexpr uint8_t kMasterClear = 0x0D;  // read: temporary register
inline constexpr uint8_t kClearMask = 0x0E;
inline constexpr uint8_t kWriteAllMask = 0x0F;

// Mode register.
inline constexpr uint8_t kModeChannelMask = 0x03;
inline constexpr uint8_t kModeTypeMask = 0x0C;
inline constexpr uint8_t kModeVerify = 0x00;
inline constexpr uint8_t kModeWrite = 0x04;  // device to memory
inline constexpr uint8_t kModeRead = 0x08;   // memory to device
inline constexpr uint8_t kModeAutoInit = 0x10;
inline constexpr uint8_t kModeDecrement = 0x20;
inline constexpr uint8_t kModeSelectMask = 0xC0;
inline constexpr uint8_t kModeDemand = 0x00;
inline constexpr uint8_t kModeSingle = 0x40;
inline constexpr uint8_t kModeBlock = 0x80;
inline constexpr uint8_t kModeCascade = 0xC0;

inline constexpr uint8_t kMaskSet = 0x04;            // single mask register: set, else clear
inline constexpr uint8_t kCommandDisable = 0x04;     // command register: controller disabled
inline constexpr uint8_t kStatusRequestShift = 4;

inline constexpr int kCascadeChannel = 4;

// Page register port of each channel (channel 4's is not used for addressing).
inline constexpr std::array<uint16_t, 8> kPagePort = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
}  // namespace dma

// A device on a DMA channel. Before any access to the controllers' ports (and to its own), the
// device brings its transfers up to the current time, so positions read mid-block are exact.
class DmaClient {
 public:
  virtual ~DmaClient() = default;
  virtual void CatchUp() = 0;
};

class Dma8237Pair : public Device {
 public:
  struct Transfer {
    uint32_t units = 0;            // transfers made: bytes on channels 0-3, words on 5-7
    uint32_t terminal_counts = 0;  // how often the count ran out during them
  };

  Dma8237Pair(platform::PortBus& bus, platform::Memory& memory);
  ~Dma8237Pair() override;
  Dma8237Pair(const Dma8237Pair&) = delete;
  Dma8237Pair& operator=(const Dma8237Pair&) = delete;

  void PowerOnReset() override;

  // Each run of a device's transfer, with its physical range: before the controller reads it
  // from memory and after it has written it. The platform's DMA virtualization keeps a buffer
  // it programmed a channel with in step with the memory that buffer stands for.
  using RunHook = std::function<void(int channel, uint32_t physical, uint32_t bytes)>;
  void SetRunHooks(RunHook before_memory_read, RunHook after_memory_write) {
    before_memory_read_ = std::move(before_memory_read);
    after_memory_write_ = std::move(after_memory_write);
  }

  void AddClient(DmaClient* client) { clients_.push_back(client); }
  void RemoveClient(DmaClient* client);
  // Every client catches up; called before each access to the controllers' ports.
  void SyncClients();

  static constexpr uint32_t UnitBytes(int channel) { return channel >= 4 ? 2 : 1; }

  // Device side, `units` transfers at most (each UnitBytes(channel) little-endian bytes): stops
  // early when the channel cannot transfer (masked, disabled, or masked by its terminal count).
  Transfer FromMemory(int channel, uint8_t* out, uint32_t units);
  Transfer ToMemory(int channel, const uint8_t* in, uint32_t units);
  // Whether the channel would transfer now.
  bool Ready(int channel) const;
  // The device's DREQ, as the status register shows it.
  void SetRequest(int channel, bool on);

  // Register contents without side effects, for tests.
  uint16_t current_address(int channel) const { return channels_[channel].current_address; }
  uint16_t current_count(int channel) const { return channels_[channel].current_count; }
  uint16_t base_address(int channel) const { return channels_[channel].base_address; }
  uint16_t base_count(int channel) const { return channels_[channel].base_count; }
  uint8_t page(int channel) const { return channels_[channel].page; }
  uint8_t mode(int channel) const { return channels_[channel].mode; }
  bool masked(int channel) const { return channels_[channel].masked; }
  uint8_t command(int controller) const { return controllers_[controller].command; }
  // Physical byte address of the channel's next transfer.
  uint32_t NextPhysical(int channel) const;
  uint32_t guest_errors() const { return guest_errors_; }

 private:
  struct Channel {
    uint16_t base_address = 0, current_address = 0;  // "base/current address register"
    uint16_t base_count = 0, current_count = 0;      // "base/current word count register"
    uint8_t mode = 0;                                // bits 2-7 of the mode register
    uint8_t page = 0;
    bool masked = true;
    bool request = false;  // DREQ from the device
  };
  struct Controller {
    uint8_t command = 0;
    uint8_t status = 0;  // terminal-count bits 0-3
    uint8_t request = 0;
    bool flip_flop = false;  // false: the next byte is the low byte
  };

  class Port : public platform::PortDevice {
   public:
    Port(Dma8237Pair& pair, int controller) : pair_(pair), controller_(controller) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
    void Sync() override { pair_.SyncClients(); }

   private:
    Dma8237Pair& pair_;
    int controller_;
  };
  class PagePort : public platform::PortDevice {
   public:
    PagePort(Dma8237Pair& pair, uint16_t base) : pair_(pair), base_(base) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
    void Sync() override { pair_.SyncClients(); }
    uint16_t base() const { return base_; }

   private:
    Dma8237Pair& pair_;
    uint16_t base_;
  };

  uint8_t ReadRegister(int controller, uint8_t reg);
  void WriteRegister(int controller, uint8_t reg, uint8_t value);
  Channel* PageChannel(uint16_t port);
  Transfer Move(int channel, uint8_t* out, const uint8_t* in, uint32_t units);

  platform::PortBus& bus_;
  platform::Memory& memory_;
  std::array<Channel, 8> channels_;
  std::array<Controller, 2> controllers_;
  Port first_port_{*this, 0};
  Port second_port_{*this, 1};
  std::array<PagePort, 4> page_ports_{{{*this, 0x81}, {*this, 0x87}, {*this, 0x89}, {*this, 0x8F}}};
  std::vector<DmaClient*> clients_;
  RunHook before_memory_read_, after_memory_write_;
  bool syncing_ = false;
  uint32_t guest_errors_ = 0;
};

}  // namespace hw
