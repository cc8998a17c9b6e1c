/*
 * Keeps the memory and work budgets of a run and ends it when a charge would pass either limit.
 * Both limits grow with one shared byte count, so that count has to be set before charges that
 * rely on it. Memory can be released, or freed by the relief before a refusal, while work only
 * adds up.
 */
#include "run_limits.h"

#include <cstdio>
#include <string>

#include "fatal.h"

namespace pemra {

memory_budget run_memory;
work_budget run_work;

namespace {

uint64_t file_bytes = 0;  // the input and mask as loaded

}  // namespace

void set_run_file_bytes(uint64_t bytes) { file_bytes = bytes; }
uint64_t run_file_bytes() { return file_bytes; }

void over_limit(std::string_view subject, std::string_view detail) {
  std::string message(subject);
  message += " exceeds a limit of this program: ";
  message += detail;
  message += '.';
  error(message);
}

uint64_t memory_budget::limit() const {
  // A 1 MiB file gives 20 + 6 = 26 MiB.
  return memory_allowance + memory_per_file_byte * file_bytes;
}

void memory_budget::relieve() {
  // The relief may charge memory itself and so arrive here again; the flag makes that inner call
  // return at once instead of recursing.
  if (relief_ == nullptr || relieving_) return;
  relieving_ = true;
  relief_();
  relieving_ = false;
}

void memory_budget::require(uint64_t bytes) {
  if (fits(bytes)) return;
  const uint64_t most = limit();
  char detail[96];
  std::snprintf(detail, sizeof detail, "converting it needs more than %.1f MiB of memory",
                static_cast<double>(most) / (1u << 20));
  over_limit("Input file", detail);
}

void memory_budget::charge(uint64_t bytes) {
  require(bytes);
  used_ += bytes;
}

uint64_t work_budget::limit() const { return work_allowance + work_per_file_byte * file_bytes; }

void work_budget::charge(uint64_t units) {
  const uint64_t most = limit();
  // Testing units against the limit first keeps most - units from wrapping around.
  if (units <= most && used_ <= most - units) {
    used_ += units;
    return;
  }
  char detail[96];
  std::snprintf(detail, sizeof detail,
                "converting it means decoding more than %.1f MiB of image data",
                static_cast<double>(most) / (1u << 20));
  over_limit("Input file", detail);
}

}  // namespace pemra
