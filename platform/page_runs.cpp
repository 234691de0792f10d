/*
 * Keeps free page ranges in a sorted map where no two runs touch: Free merges a new range with the
 * runs on either side, and the Take methods pick a run that holds the wanted pages and leave Carve
 * to put back the rest. Ends are worked out in 64 bits, as a range may end at page 2^32.
 */
#include "platform/page_runs.h"

#include <algorithm>
#include <iterator>

namespace platform {

void PageRuns::Free(uint32_t first, uint32_t count) {
  if (count == 0) return;
  uint64_t start = first, end = uint64_t(first) + count;
  // With pages 0-3 and 8-11 free, freeing 4-7 first takes in the run at 8, then the one at 0, and
  // leaves one run of 12.
  auto next = runs_.lower_bound(first);
  if (next != runs_.end() && next->first == end) {
    end += next->second;
    next = runs_.erase(next);
  }
  if (next != runs_.begin()) {
    auto prev = std::prev(next);
    if (uint64_t(prev->first) + prev->second == start) {
      start = prev->first;
      runs_.erase(prev);
    }
  }
  runs_[uint32_t(start)] = uint32_t(end - start);
}

void PageRuns::Carve(std::map<uint32_t, uint32_t>::iterator run, uint32_t first, uint32_t count) {
  const uint32_t run_first = run->first;
  const uint64_t run_end = uint64_t(run_first) + run->second;
  const uint64_t end = uint64_t(first) + count;
  // The erase ends the iterator, so the run's bounds are copied first.
  runs_.erase(run);
  if (first > run_first) runs_[run_first] = first - run_first;
  if (end < run_end) runs_[uint32_t(end)] = uint32_t(run_end - end);
}

std::optional<uint32_t> PageRuns::TakeLow(uint32_t count, uint32_t align, uint32_t min_page, uint32_t max_page) {
  if (count == 0) return std::nullopt;
  align = std::max(align, 1u);
  for (auto it = runs_.begin(); it != runs_.end(); ++it) {
    const uint64_t lowest = std::max<uint64_t>(it->first, min_page);
    const uint64_t first = (lowest + align - 1) / align * align;
    const uint64_t last = first + count - 1;
    if (first > max_page) break;
    if (last <= max_page && last < uint64_t(it->first) + it->second) {
      Carve(it, uint32_t(first), count);
      return uint32_t(first);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> PageRuns::TakeHigh(uint32_t count, uint32_t align, uint32_t min_page, uint32_t max_page) {
  if (count == 0) return std::nullopt;
  align = std::max(align, 1u);
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    const uint64_t run_last = std::min<uint64_t>(uint64_t(it->first) + it->second - 1, max_page);
    // Keeps the subtraction below from wrapping.
    if (run_last + 1 < count) continue;
    // Rounds down: last page 18, 4 pages and align 4 give 15, then 12.
    const uint64_t first = (run_last + 1 - count) / align * align;
    if (first < it->first || first < min_page) {
      if (uint64_t(it->first) + it->second <= min_page) break;
      continue;
    }
    // A reverse iterator's base() is the element after it, so one step on gives this run.
    Carve(std::next(it).base(), uint32_t(first), count);
    return uint32_t(first);
  }
  return std::nullopt;
}

bool PageRuns::Take(uint32_t first, uint32_t count) {
  if (count == 0) return false;
  auto it = runs_.upper_bound(first);
  if (it == runs_.begin()) return false;
  --it;
  if (uint64_t(first) + count > uint64_t(it->first) + it->second) return false;
  Carve(it, first, count);
  return true;
}

}  // namespace platform
