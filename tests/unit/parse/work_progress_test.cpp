// The progress event: payload form, and silence without a window.
#include "base/progress.hpp"

#include <gtest/gtest.h>

#include "commands/app_context.hpp"

namespace tw {
namespace {

// Checks the progress event through a recording sink, then through this one, whose exception must
// stay inside emit_work_progress.
struct ThrowingSink : EventSink {
  void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

TEST(WorkProgress, PayloadAndWindowGate) {
  RecordingEventSink sink;
  TaskPool pool(1);
  AppContext ctx(sink, pool);

  // Neither a null context nor one whose window flag is still unset may produce an event.
  emit_work_progress(nullptr, "parse", 1, 2, "x");
  emit_work_progress(&ctx, "parse", 1, 2, "Seite 1/2 wird gelesen");
  EXPECT_TRUE(sink.events().empty());

  ctx.window_present = true;
  emit_work_progress(&ctx, "ocr", 3, 7, "OCR: Seite 3/7");
  // Missing counts must appear as JSON null, and quotes and backslashes in the label must be
  // escaped.
  emit_work_progress(&ctx, "redact", std::nullopt, std::nullopt, "Wird geschwärzt \"a\\b\" …");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "work-progress");
  EXPECT_EQ(events[0].second, R"({"stage":"ocr","current":3,"total":7,"label":"OCR: Seite 3/7"})");
  EXPECT_EQ(events[1].second, R"({"stage":"redact","current":null,"total":null,"label":"Wird geschwärzt \"a\\b\" …"})");

  ThrowingSink broken;
  AppContext failing(broken, pool);
  // Without the flag the sink would not be reached and the test would prove nothing.
  failing.window_present = true;
  emit_work_progress(&failing, "parse", 1, 1, "Seite 1/1 wird gelesen");  // must not throw
}

}  // namespace
}  // namespace tw
