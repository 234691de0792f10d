// What the VMM keeps behind its services: heap and page blocks, lists, VM records, selectors,
// priority events and I/O traps. Only the VMM's own sources include this.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/vmm.h"

namespace platform {

class PageRuns;

struct Vmm::PageBlock {
  PageRequest request;
  uint32_t linear, physical, pages;
};
struct Vmm::List {
  uint32_t flags, node_size;
  std::vector<uint32_t> nodes;   // attached, in order
  std::set<uint32_t> allocated;  // every node allocated from the list
};
struct Vmm::VmRecord {
  uint32_t id;
  bool system;
  uint32_t v86_linear;
  PageAllocation v86_pages;
  std::map<uint16_t, Segment> ldt;
  uint16_t next_ldt = 0x0F;  // LDT selectors, RPL 3
  uint32_t suspend_count = 0;
};
struct Vmm::VmEvent {
  uint32_t handle, vm, flags, reference, callback;
};

struct Vmm::Tables {
  explicit Tables(uint32_t physical_pages);

  // Heap: first fit over a fixed linear region.
  std::map<uint32_t, uint32_t> heap_free_;  // address -> size
  std::map<uint32_t, uint32_t> heap_used_;
  std::unique_ptr<PageRuns> phys_free_;
  std::vector<bool> pristine_;                 // per physical page: never handed out, still zero
  std::unique_ptr<PageRuns> linear_free_;      // system pages' linear space
  std::map<uint32_t, PageBlock> page_blocks_;  // by handle
  uint32_t next_page_handle_ = 0x50000001;

  std::map<uint32_t, List> lists_;
  uint32_t next_list_ = 0x4C000001;

  std::map<uint32_t, VmRecord> vms_;  // by handle, in creation order of ids
  std::vector<uint32_t> vm_order_;
  uint32_t next_vm_id_ = 1;
  std::vector<bool> vm_slot_used_;  // linear slots of the VMs' megabytes
  uint32_t cb_used_ = kCbDeviceAreas;

  std::map<uint16_t, Segment> gdt_;
  uint16_t next_gdt_ = 0x0100;

  std::vector<VmEvent> vm_events_;
  uint32_t next_vm_event_ = 1;
  uint32_t last_event_boost_ = 0;
  bool running_vm_events_ = false;
  std::set<uint32_t> critical_;
  std::map<uint32_t, uint32_t> nest_;
  std::map<std::tuple<uint32_t, uint16_t, uint16_t>, Ring3Code> ring3_code_;

  std::map<uint16_t, uint32_t> io_handlers_;
  std::map<uint16_t, bool> global_trap_;                      // absent: trapped
  std::map<std::pair<uint32_t, uint16_t>, bool> local_trap_;  // (vm, port) override
};

}  // namespace platform
