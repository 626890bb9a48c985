/*
 * Connects detection to the model code and supplies the building blocks of a model run. At
 * start-up the model code registers its functions in one mutex-guarded table; the installed
 * runners fetch a function from it for each call and answer an error value while none is set.
 * Availability is judged separately, from model files and in some cases the runtime library, so an
 * available model can still lack a registered run. The remaining functions serve the runs
 * themselves: they choose pages, wait for a model's mutex, loop over pages with cancel and
 * progress, and turn byte ranges into character ranges.
 */
#include "detect/entity_runners.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/progress.hpp"
#include "base/text.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"

namespace tw::detect {

bool EntityRunners::gliner_pii_available() const {
  return resolves("gliner_pii/model.onnx") && resolves("gliner_pii/tokenizer.json");
}
bool EntityRunners::gliner2_available() const {
  return resolves("gliner2/encoder.onnx") && resolves("gliner2/span_rep.onnx") &&
         resolves("gliner2/count_pred.onnx") && resolves("gliner2/scorer.onnx") && resolves("gliner2/tokenizer.json");
}
bool EntityRunners::gliner_xlarge_files() const {
  return resolves("gliner/model.onnx") && resolves("gliner/tokenizer.json");
}
// Either set of files is enough. Unlike ner_available, this check does not ask for the runtime
// library, so true speaks for the files only.
bool EntityRunners::gliner_available() const { return gliner2_available() || gliner_xlarge_files(); }
bool EntityRunners::ner_available() const {
  return resolves("ner/model.onnx") && resolves("ner/vocab.txt") && onnx_runtime_found();
}
bool EntityRunners::xlmr_pii_available() const {
  return resolves("xlmr_pii/model.onnx") && resolves("xlmr_pii/tokenizer.json") && onnx_runtime_found();
}
bool EntityRunners::bardsai_pii_available() const {
  return resolves("bardsai_pii/model.onnx") && resolves("bardsai_pii/tokenizer.json") && onnx_runtime_found();
}

// The comparison is exact apart from letter case: "TRUE" passes, while "yes", "01", " true" and an
// empty value are false.
bool is_truthy(std::string_view value) { return value == "1" || text::to_lower(value) == "true"; }

namespace {

// The registered steps; copied out under the lock, so a run never holds it.
struct RegisteredSteps {
  std::mutex mu;
  DocumentRunner gliner_pii;  // guarded by mu, like every member below
  DocumentRunner gliner;
  DocumentRunner ner;
  TaggedRunner secure_gliner;
  PageListRunner xlmr_pii;
  PageListRunner bardsai_pii;
};

// A function-local static is built on first use and its construction is thread-safe, so a
// registration made during static initialisation still finds a complete table.
RegisteredSteps& registered() {
  static RegisteredSteps steps;
  return steps;
}

// The member pointer selects the field, which lets one template serve the three function types.
// The copy is finished before the lock is released, so a run that has started keeps its function
// even if another one is registered meanwhile.
template <class F>
F registered_step(F RegisteredSteps::*member) {
  auto& r = registered();
  std::lock_guard lock(r.mu);
  return r.*member;
}

// Registering an empty function clears the step: later runs then report it as missing.
template <class F>
void register_step(F RegisteredSteps::*member, F run) {
  auto& r = registered();
  std::lock_guard lock(r.mu);
  r.*member = std::move(run);
}

CommandError missing(std::string_view which) {
  return CommandError::msg(std::string(which) + ": entity runner not built into this program");
}

class InstalledRunners final : public EntityRunners {
 public:
  bool resolves(std::string_view rel) const override { return models::resolve_model_path(rel).has_value(); }
  bool onnx_runtime_found() const override { return models::onnx_runtime_path().has_value(); }

  HitsResult run_gliner_pii(const ParseResult& parsed, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::gliner_pii);
    // An empty std::function tests false. Without this check, calling it would throw
    // std::bad_function_call instead of giving the caller an error value; the same holds for the
    // runs below.
    return run ? run(parsed, ctx) : std::unexpected(missing("gliner-pii"));
  }
  HitsResult run_gliner(const ParseResult& parsed, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::gliner);
    return run ? run(parsed, ctx) : std::unexpected(missing("gliner"));
  }
  HitsResult run_ner(const ParseResult& parsed, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::ner);
    return run ? run(parsed, ctx) : std::unexpected(missing("bert"));
  }
  TaggedHitsResult run_secure_gliner(const ParseResult& parsed, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::secure_gliner);
    return run ? run(parsed, ctx) : std::unexpected(missing("gliner2"));
  }
  HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::xlmr_pii);
    return run ? run(parsed, pages, ctx) : std::unexpected(missing("xlmr-pii"));
  }
  HitsResult run_bardsai_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, RunContext ctx) override {
    auto run = registered_step(&RegisteredSteps::bardsai_pii);
    return run ? run(parsed, pages, ctx) : std::unexpected(missing("bardsai"));
  }
};

}  // namespace

EntityRunners& installed_entity_runners() {
  static InstalledRunners runners;
  return runners;
}

void register_gliner_pii_runner(DocumentRunner run) { register_step(&RegisteredSteps::gliner_pii, std::move(run)); }
void register_gliner_runner(DocumentRunner run) { register_step(&RegisteredSteps::gliner, std::move(run)); }
void register_ner_runner(DocumentRunner run) { register_step(&RegisteredSteps::ner, std::move(run)); }
void register_secure_gliner_runner(TaggedRunner run) {
  register_step(&RegisteredSteps::secure_gliner, std::move(run));
}
void register_xlmr_pii_runner(PageListRunner run) { register_step(&RegisteredSteps::xlmr_pii, std::move(run)); }
void register_bardsai_pii_runner(PageListRunner run) {
  register_step(&RegisteredSteps::bardsai_pii, std::move(run));
}

// Counts characters by scanning from the start of the page for each bound. In "Jörg Au" the "ö"
// takes two bytes, so bytes 6 to 8 become characters 5 to 7 with the text "Au".
CharSpan char_span(std::string_view page_text, size_t byte_start, size_t byte_end) {
  auto chars_before = [&](size_t byte) {
    uint32_t n = 0;
    for (size_t i = 0; i < byte && i < page_text.size(); ++i) {
      // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: of the two bytes of
      // "ö", C3 adds one and B6 adds nothing.
      if ((static_cast<unsigned char>(page_text[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
  };
  // The end is limited first and the start then to the end, so substr cannot throw and the length
  // cannot wrap around. On a page of 10 bytes, 12 to 15 becomes the empty range 10 to 10.
  byte_end = std::min(byte_end, page_text.size());
  byte_start = std::min(byte_start, byte_end);
  return CharSpan{chars_before(byte_start), chars_before(byte_end),
                  std::string(page_text.substr(byte_start, byte_end - byte_start))};
}

EntityHit entity_hit(const ParsedPage& page, size_t byte_start, size_t byte_end, std::string sensitivity_type,
                     uint16_t confidence) {
  CharSpan span = char_span(page.text, byte_start, byte_end);
  // The values follow the field order of EntityHit. Page number, start and end share one type, so
  // swapping them would still compile.
  return EntityHit{
      std::move(sensitivity_type), std::move(span.text), page.page_number, span.start, span.end, confidence};
}

// The pointers refer into parsed.pages, so parsed must outlive them and its page list must not
// change. A null list means every page, but an empty list means none; repeated numbers yield the
// page once and unknown numbers are ignored.
std::vector<const ParsedPage*> runner_pages(const ParseResult& parsed, const std::vector<uint32_t>* page_numbers) {
  std::vector<const ParsedPage*> out;
  for (const auto& p : parsed.pages) {
    if (!page_numbers || std::find(page_numbers->begin(), page_numbers->end(), p.page_number) != page_numbers->end())
      out.push_back(&p);
  }
  return out;
}

std::expected<std::unique_lock<std::timed_mutex>, CommandError> lock_runner(std::timed_mutex& mutex,
                                                                            const std::atomic<bool>* cancel) {
  std::unique_lock lock(mutex, std::defer_lock);
  for (;;) {
    // Checked before the first attempt too, so a run that is already cancelled fails even when the
    // mutex is free. While waiting, a cancel is noticed after about 25 ms; without a flag the wait
    // has no limit.
    if (cancel && cancel->load()) return std::unexpected(cancelled_error());
    if (lock.try_lock_for(std::chrono::milliseconds(25))) return lock;
  }
}

HitsResult run_page_frame(std::span<const ParsedPage* const> pages, RunContext ctx, bool skip_blank_pages,
                          const PageStep& step) {
  std::vector<EntityHit> hits;
  const auto total = static_cast<uint32_t>(pages.size());
  for (uint32_t i = 0; i < total; ++i) {
    if (ctx.cancel && ctx.cancel->load()) return std::unexpected(cancelled_error());
    // Reported before the blank check, so skipped pages count as well: with the second of three
    // pages blank, the steps are still 1, 2 and 3 of 3.
    emit_work_progress(ctx.progress, "detect-ner", i + 1, total, "KI-Modell");
    const ParsedPage& page = *pages[i];
    if (skip_blank_pages && text::trim_white_space(page.text).empty()) continue;
    // The first failing page ends the run, and the hits of earlier pages are discarded with it.
    if (auto done = step(page, hits); !done) return std::unexpected(std::move(done.error()));
  }
  return hits;
}

}  // namespace tw::detect
