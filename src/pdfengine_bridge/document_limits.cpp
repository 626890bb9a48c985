#include "pdfengine_bridge/document_limits.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/format.hpp"

namespace tw::pdf {
namespace {

// Half the machine, at most 4 GiB: room for large scans without letting one file push
// the desktop into swapping.
size_t default_memory_bytes() {
  constexpr size_t kCeiling = size_t{4} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kCeiling;
  return std::min(kCeiling, static_cast<size_t>(pages) * static_cast<size_t>(page_size) / 2);
}

std::mutex g_limits_mutex;  // guards g_limits
DocumentLimits g_limits{std::chrono::seconds(60), std::chrono::seconds(3), default_memory_bytes()};

}  // namespace

DocumentLimits document_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void set_document_limits(const DocumentLimits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

CommandError limit_error(LimitHit hit, std::chrono::milliseconds allowed, const DocumentLimits& limits) {
  if (hit == LimitHit::Memory)
    return CommandError::msg(format(
        "Speicherlimit überschritten: Die Verarbeitung dieses PDFs benötigte mehr als {} MB Arbeitsspeicher und wurde "
        "abgebrochen. Es wurde nichts gespeichert.",
        limits.memory_bytes >> 20));
  // No run is granted more than the ceiling, whatever its callers added up.
  const auto granted = std::min<std::chrono::milliseconds>(allowed, kOperationTimeCeiling);
  const auto seconds = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(granted).count());
  return CommandError::msg(
      format("Zeitlimit überschritten: Die Verarbeitung dieses PDFs dauerte länger als {} Sekunden und wurde "
             "abgebrochen. Es wurde nichts gespeichert.",
             seconds));
}

}  // namespace tw::pdf
