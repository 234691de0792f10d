// The VMM list services: nodes come from the heap, and a list keeps every node allocated from it
// so that destroying the list frees them all.
#include "platform/vmm.h"

#include <algorithm>

#include "platform/cpu.h"
#include "platform/vmm_tables.h"

namespace platform {

// Services find a list by its handle in the shared tables, and a handle that isn't there gives 0,
// false or no effect. A list keeps two collections of node addresses: the allocated ones, which
// decide what is freed, and the attached ones, which give the order of a walk. A node is
// allocated, attached at either end, then removed or deallocated. The services that change a list
// pass a delivery point before the lookup, so code run there can't leave them with a stale
// iterator.
uint32_t Vmm::ListCreate(uint32_t flags, uint32_t node_size) {
  cpu_.DeliveryPoint();
  if (fail_list_allocate && fail_list_allocate()) return 0;
  const uint32_t handle = tables_->next_list_++;
  tables_->lists_[handle] = List{flags, node_size, {}, {}};
  return handle;
}

void Vmm::ListDestroy(uint32_t list) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  if (it == tables_->lists_.end()) return;
  for (uint32_t node : it->second.allocated) HeapFree(node, 0);
  tables_->lists_.erase(it);
}

uint32_t Vmm::ListAllocate(uint32_t list) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  if (it == tables_->lists_.end() || (fail_list_allocate && fail_list_allocate())) return 0;
  // At least 4 bytes are asked for because HeapAllocate returns 0 for a size of 0.
  const uint32_t node = HeapAllocate(std::max<uint32_t>(it->second.node_size, 4), 0);
  if (node) it->second.allocated.insert(node);
  return node;
}

void Vmm::ListDeallocate(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  // A node that this list didn't allocate, or has already freed, stops here.
  if (it == tables_->lists_.end() || !it->second.allocated.erase(node)) return;
  auto& nodes = it->second.nodes;
  // Unlinked before it is freed, so a later walk doesn't meet the freed address.
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  HeapFree(node, 0);
}

void Vmm::ListAttachTail(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  if (it != tables_->lists_.end()) it->second.nodes.push_back(node);
}

void Vmm::ListAttach(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  if (it != tables_->lists_.end()) it->second.nodes.insert(it->second.nodes.begin(), node);
}

bool Vmm::ListRemove(uint32_t list, uint32_t node) {
  cpu_.DeliveryPoint();
  auto it = tables_->lists_.find(list);
  if (it == tables_->lists_.end()) return false;
  auto& nodes = it->second.nodes;
  auto pos = std::find(nodes.begin(), nodes.end(), node);
  if (pos == nodes.end()) return false;
  // The node stays allocated to the list and can be attached again.
  nodes.erase(pos);
  return true;
}

uint32_t Vmm::ListGetFirst(uint32_t list) const {
  auto it = tables_->lists_.find(list);
  return (it == tables_->lists_.end() || it->second.nodes.empty()) ? 0 : it->second.nodes.front();
}

uint32_t Vmm::ListGetNext(uint32_t list, uint32_t node) const {
  auto it = tables_->lists_.find(list);
  if (it == tables_->lists_.end()) return 0;
  const auto& nodes = it->second.nodes;
  auto pos = std::find(nodes.begin(), nodes.end(), node);
  // With A and B attached, A gives B and B gives 0.
  if (pos == nodes.end() || ++pos == nodes.end()) return 0;
  return *pos;
}

size_t Vmm::lists_in_use() const { return tables_->lists_.size(); }

}  // namespace platform
