// What detection needs of the entity-recognition runners: the hit record, the runner
// calls and their side-effect-free availability checks, and the frame every runner is
// built on (page loop, cached model state, character offsets).
//
// Detection sees the runners only through `EntityRunners`, so tests script them; the
// installed runners' availability checks look for the model files and the verified
// runtime library.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "models/generation.hpp"
#include "parse/parse_result.hpp"

namespace tw {
class ProgressSink;
}

namespace tw::detect {

struct EntityHit {
  std::string sensitivity_type;
  std::string text;  // as the model delimited it, possibly with surrounding white space
  uint32_t page_number = 0;
  uint32_t start = 0;  // character offsets into that page's text, end exclusive
  uint32_t end = 0;
  uint16_t confidence = 0;
};

using HitsResult = std::expected<std::vector<EntityHit>, CommandError>;
// Hits with the tag of what ran: "gliner2", "gliner", "gliner2->gliner", "gliner2+gliner".
using TaggedHitsResult = std::expected<std::pair<std::vector<EntityHit>, std::string>, CommandError>;

struct RunContext {
  const std::atomic<bool>* cancel = nullptr;
  ProgressSink* progress = nullptr;
};

class EntityRunners {
 public:
  virtual ~EntityRunners() = default;

  // Presence of a model file relative to the models area ("gliner/model.onnx").
  virtual bool resolves(std::string_view relative_path) const = 0;
  // The inference runtime library was found (and verified).
  virtual bool onnx_runtime_found() const = 0;

  virtual HitsResult run_gliner_pii(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_gliner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_ner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual TaggedHitsResult run_secure_gliner(const ParseResult& parsed, RunContext ctx) = 0;
  virtual HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, RunContext ctx) = 0;
  virtual HitsResult run_bardsai_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages,
                                     RunContext ctx) = 0;

  bool gliner_pii_available() const;
  bool gliner2_available() const;
  bool gliner_available() const;
  bool gliner_xlarge_files() const;
  bool ner_available() const;
  bool xlmr_pii_available() const;
  bool bardsai_pii_available() const;
};

// "true" in any letter case, or "1".
bool is_truthy(std::string_view value);

// The runners of this build: availability from the model files in the models
// directory and the shipped model folder and from the verified runtime library; a run
// uses the steps its model code registered, and fails with a message while none are.
EntityRunners& installed_entity_runners();

// The model code sits above detection, so it hands its runs in at start-up, one runner
// at a time; a later registration replaces an earlier one.
using DocumentRunner = std::function<HitsResult(const ParseResult&, RunContext)>;
using PageListRunner = std::function<HitsResult(const ParseResult&, const std::vector<uint32_t>&, RunContext)>;
using TaggedRunner = std::function<TaggedHitsResult(const ParseResult&, RunContext)>;
void register_gliner_pii_runner(DocumentRunner run);
void register_gliner_runner(DocumentRunner run);
void register_ner_runner(DocumentRunner run);
void register_secure_gliner_runner(TaggedRunner run);
void register_xlmr_pii_runner(PageListRunner run);
void register_bardsai_pii_runner(PageListRunner run);

// ---------------------------------------------------------------------------
// The runner frame

// Tokenisers report byte offsets into the UTF-8 page text; hits count characters.
// Both bounds lie on character boundaries.
struct CharSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string text;
};
CharSpan char_span(std::string_view page_text, size_t byte_start, size_t byte_end);
EntityHit entity_hit(const ParsedPage& page, size_t byte_start, size_t byte_end, std::string sensitivity_type,
                     uint16_t confidence);

// The pages a runner processes, in document order: those listed in `page_numbers`, or
// every page when no list is given.
std::vector<const ParsedPage*> runner_pages(const ParseResult& parsed,
                                            const std::vector<uint32_t>* page_numbers = nullptr);

// Waits for a runner's mutex in short steps, so a detection that waits behind another
// run can still be cancelled ("Vorgang abgebrochen.").
std::expected<std::unique_lock<std::timed_mutex>, CommandError> lock_runner(std::timed_mutex& mutex,
                                                                            const std::atomic<bool>* cancel);

// One runner's cached model state (tokeniser, sessions). It is built on the first run
// with work to do and again once `model_generation` has moved on; a failed build leaves
// the slot as it was. The mutex is held for a whole run, so a model is built once and
// runs of the same runner take turns.
template <class State>
class ModelSlot {
 public:
  class Lease {
   public:
    State& state() { return *slot_->state_; }
    uint64_t built_at() const { return slot_->built_at_; }

   private:
    friend class ModelSlot;
    Lease(ModelSlot* slot, std::unique_lock<std::timed_mutex> lock) : slot_(slot), lock_(std::move(lock)) {}
    ModelSlot* slot_;
    std::unique_lock<std::timed_mutex> lock_;
  };

  // `build` answers std::expected<State, CommandError>.
  template <class Build>
  std::expected<Lease, CommandError> acquire(const std::atomic<bool>* cancel, Build&& build) {
    // Read before the lock: a download finishing while we wait costs one rebuild later,
    // never a stale state now.
    const uint64_t generation = models::model_generation();
    auto lock = lock_runner(mutex_, cancel);
    if (!lock) return std::unexpected(lock.error());
    if (!state_ || built_at_ != generation) {
      std::expected<State, CommandError> fresh = build();
      if (!fresh) return std::unexpected(std::move(fresh.error()));
      state_.reset();
      state_.emplace(std::move(*fresh));
      built_at_ = generation;
    }
    return Lease(this, std::move(*lock));
  }

 private:
  std::timed_mutex mutex_;
  std::optional<State> state_;  // guarded by mutex_
  uint64_t built_at_ = 0;       // guarded by mutex_
};

// The work of one page: appends its hits.
using PageStep = std::function<std::expected<void, CommandError>(const ParsedPage&, std::vector<EntityHit>&)>;

// Before each page: the cancel check (hits so far are dropped) and one "detect-ner"
// progress event; with `skip_blank_pages`, a page of white space only is not handed on.
HitsResult run_page_frame(std::span<const ParsedPage* const> pages, RunContext ctx, bool skip_blank_pages,
                          const PageStep& step);

// A whole run: nothing to do answers no hits and touches no model; otherwise the cached
// state (built or rebuilt as needed), then the page frame with `step(state, page, hits)`.
template <class State, class Build, class Step>
HitsResult run_entity_model(ModelSlot<State>& slot, const std::vector<const ParsedPage*>& pages, RunContext ctx,
                            bool skip_blank_pages, Build&& build, Step&& step) {
  if (pages.empty()) return std::vector<EntityHit>{};
  auto lease = slot.acquire(ctx.cancel, std::forward<Build>(build));
  if (!lease) return std::unexpected(std::move(lease.error()));
  return run_page_frame(pages, ctx, skip_blank_pages, [&](const ParsedPage& page, std::vector<EntityHit>& hits) {
    return step(lease->state(), page, hits);
  });
}

}  // namespace tw::detect
