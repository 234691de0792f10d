// Free runs of pages, by first page: the VMM's allocator of physical pages and of linear
// space. Finding a place costs one step per free run, not per page, and freed runs merge with
// their neighbours, so space is reused however it was handed out.
#pragma once
#include <cstdint>
#include <map>
#include <optional>

namespace platform {

class PageRuns {
 public:
  // Makes [first, first + count) free; it must not overlap a free run.
  void Free(uint32_t first, uint32_t count);
  // The lowest (or highest) first page of `count` free pages that is a multiple of `align`
  // and lies within [min_page, max_page]; the pages are taken.
  std::optional<uint32_t> TakeLow(uint32_t count, uint32_t align, uint32_t min_page, uint32_t max_page);
  std::optional<uint32_t> TakeHigh(uint32_t count, uint32_t align, uint32_t min_page, uint32_t max_page);
  // Takes [first, first + count) when it is wholly free.
  bool Take(uint32_t first, uint32_t count);
  size_t runs() const { return runs_.size(); }

 private:
  void Carve(std::map<uint32_t, uint32_t>::iterator run, uint32_t first, uint32_t count);
  std::map<uint32_t, uint32_t> runs_;  // first page -> pages
};

}  // namespace platform
