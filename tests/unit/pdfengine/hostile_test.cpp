// Hostile files at the binding: page trees the engine would trust, a page object that is
// no dictionary, renders that would take terabytes, and content that runs for minutes
// without asking for memory.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "fixtures/hostile/hostile_pdfs.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine/object.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/redact.hpp"
#include "pdfengine/text_page.hpp"
#include "support/test_support.hpp"

namespace tw::pdf {
namespace {

using namespace std::chrono_literals;

std::string hostile_file(const std::string& name) {
  return test::read_file(test::source_dir() / "tests/fixtures/hostile" / name);
}

TEST(PageTree, LoopsSharedNodesMissingPagesAndFalseCountsAreMalformed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;  // empty: sound
  };
  const std::vector<Case> cases = {
      {"sound", fixture::page_tree_pdf("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"), ""},
      {"loop", fixture::page_tree_loop_pdf(), "object 2 is reached twice"},
      {"shared node", fixture::page_tree_shared_pdf(), "object 6 is reached twice"},
      {"216,000 pages of one", hostile_file("pages_216k_shared.pdf"), "is reached twice"},
      {"missing page object", hostile_file("missing_page.pdf"), "object 3 is not a dictionary"},
      {"claims more", fixture::page_tree_overclaimed_pdf(), "it holds 1 pages but claims 5"},
      {"claims fewer", fixture::page_tree_underclaimed_pdf(), "it holds 2 pages but claims 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = pdf_document_from_bytes(c.bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error().display();
    auto checked = check_page_tree(*doc);
    if (c.problem.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().display();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_NE(checked.error().display().find("malformed page tree: "), std::string::npos);
      EXPECT_NE(checked.error().display().find(c.problem), std::string::npos) << checked.error().display();
    }
  }
}

// The engine's own failure path for such a page leaves a freed annotation on it; the
// page must be refused before, again and again, and released without harm.
TEST(RedactAnnotation, PageObjectThatIsNoDictionaryIsRefusedEveryTime) {
  auto doc = pdf_document_from_bytes(hostile_file("missing_page.pdf"));
  ASSERT_TRUE(doc.has_value());
  for (int round = 0; round < 3; ++round) {
    auto page = load_page(*doc, 0);
    if (!page) continue;  // an engine that refuses the page itself is just as safe
    for (int i = 0; i < 2; ++i) {
      auto annot = add_redact_annotation(*page, Rect{10, 10, 100, 40});
      ASSERT_FALSE(annot.has_value());
      EXPECT_EQ(annot.error().display(), "invalid argument: the page object is not a dictionary");
    }
  }
  auto sound = pdf_document_from_bytes(fixture::page_tree_pdf("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"));
  auto page = load_page(*sound, 0);
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(add_redact_annotation(*page, Rect{10, 10, 100, 40}).has_value());
}

// Entries of /Annots as the page holds them (0 when it holds no array).
int32_t annots_entries(const PdfPage& page) {
  auto annots = dict_get(page_object(page), "Annots");
  if (!annots || !*annots || !is_array(**annots).value_or(false)) return 0;
  return array_len(**annots).value_or(-1);
}

// A redaction annotation over the letter's name is added to the page's /Annots (which
// held `before` entries) and applied.
void expect_annotated_and_redacted(const PdfPage& page, int32_t before) {
  auto annot = add_redact_annotation(page, Rect{70, 70, 180, 84});
  ASSERT_TRUE(annot.has_value()) << annot.error().display();
  EXPECT_EQ(annots_entries(page), before + 1);
  auto redacted = redact_page(page, true);
  ASSERT_TRUE(redacted.has_value()) << redacted.error().display();
  EXPECT_TRUE(*redacted);
}

// /Annots of every wrong kind, and one naming the page tree's own kids array: the
// redaction annotation is made, applied and saved, every time, and nothing but the page's
// own annotations changes.
TEST(RedactAnnotation, AnnotsOfTheWrongKindReadAsNoAnnotations) {
  for (const auto& entry : fixture::wrong_kind_entry_pdfs()) {
    if (entry.key != "Annots") continue;
    SCOPED_TRACE(entry.name);
    auto doc = pdf_document_from_bytes(entry.bytes);
    ASSERT_TRUE(doc.has_value());
    for (int round = 0; round < 3; ++round) {
      auto page = load_page(*doc, 0);
      ASSERT_TRUE(page.has_value());
      expect_annotated_and_redacted(*page, annots_entries(*page));
    }
    auto saved = pdf_document_bytes(*doc, WriteOptions{});
    ASSERT_TRUE(saved.has_value());
    auto reopened = pdf_document_from_bytes(*saved);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(check_page_tree(*reopened).has_value()) << "the page tree took an annotation";
    EXPECT_EQ(page_count(*reopened).value_or(0), 1);
  }
}

// Every allocation of a creation may fail (a limit reached, memory gone). Cut short at
// each one in turn, the creation leaves the page as it was: no annotation linked, /Annots
// as long as before. The page is then redacted with memory again, and saved.
TEST(RedactAnnotation, ACreationCutShortAtAnyAllocationLeavesThePageAsItWas) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"no /Annots", fixture::page_tree_pdf("<< /Type /Pages /Kids [3 0 R] /Count 1 >>")},
      {"a link in /Annots", fixture::page_entry_pdf("Annots", "[6 0 R]")},
      {"/Annots a dictionary", fixture::page_entry_pdf("Annots", "<< /A 1 >>")},
      {"/Annots the kids array", fixture::page_entry_pdf("Annots", "7 0 R")},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    bool created = false;
    int failures = 0;
    for (size_t budget = 0; !created && budget < (size_t{1} << 20); budget += 32) {
      SCOPED_TRACE(budget);
      auto doc = pdf_document_from_bytes(bytes);
      ASSERT_TRUE(doc.has_value());
      auto page = load_page(*doc, 0);
      ASSERT_TRUE(page.has_value());
      const int32_t before = annots_entries(*page);
      const bool had_annotations = page_has_annotations(*page).value_or(false);
      {
        EngineLimits limits(60s, budget, MemoryScope::Thread);
        auto annot = add_redact_annotation(*page, Rect{70, 70, 180, 84});
        created = annot.has_value();
        if (!created) {
          EXPECT_EQ(limits.hit(), LimitHit::Memory) << annot.error().display();
        }
      }
      if (created) break;
      ++failures;
      EXPECT_EQ(annots_entries(*page), before);
      EXPECT_EQ(page_has_annotations(*page).value_or(!had_annotations), had_annotations);
      expect_annotated_and_redacted(*page, before);
      EXPECT_TRUE(pdf_document_bytes(*doc, WriteOptions{}).has_value());
    }
    EXPECT_TRUE(created);
    EXPECT_GT(failures, 3);
  }
}

TEST(PageRender, AHugePageBoxIsRefusedBeforeAnyPixelIsAllocated) {
  auto doc = pdf_document_from_bytes(hostile_file("mediabox_1e20.pdf"));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  EngineLimits limits(60s, size_t{1} << 30);
  auto pix = page_to_pixmap(*page, Matrix::scale(1), Colorspace::device_rgb());
  ASSERT_FALSE(pix.has_value());
  EXPECT_NE(pix.error().display().find("page render too large"), std::string::npos) << pix.error().display();
  EXPECT_EQ(limits.hit(), LimitHit::None);
  // A scale that fits is rendered.
  EXPECT_TRUE(page_to_pixmap(*page, Matrix::scale(1e-17f), Colorspace::device_rgb()).has_value());
}

// 10^8 form draws: both the render and the text extraction stop at the deadline and say
// why, and the limits report the time.
TEST(EngineLimits, ContentRunningPastTheDeadlineIsAborted) {
  auto doc = pdf_document_from_bytes(fixture::form_fan_out_pdf());
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  for (bool render : {true, false}) {
    SCOPED_TRACE(render ? "render" : "text");
    const auto start = std::chrono::steady_clock::now();
    EngineLimits limits(300ms, size_t{1} << 30);
    bool failed = render ? !page_to_pixmap(*page, Matrix::scale(1), Colorspace::device_rgb()).has_value()
                         : !new_text_page(*page, TextPageOptions{}).has_value();
    EXPECT_TRUE(failed);
    EXPECT_EQ(limits.hit(), LimitHit::Time);
    // A generous bound: the run is stopped, not finished (which takes minutes).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
  // Without limits in force nothing is aborted: a small fan-out renders whole.
  auto small = pdf_document_from_bytes(fixture::form_fan_out_pdf(3, 3));
  auto small_page = load_page(*small, 0);
  ASSERT_TRUE(small_page.has_value());
  EXPECT_TRUE(page_to_pixmap(*small_page, Matrix::scale(1), Colorspace::device_rgb()).has_value());
}

// A thread's bound counts what that thread holds: memory another thread takes while the
// bound is in force does not count against it, as it does against a process bound.
TEST(EngineLimits, AThreadBoundCountsOnlyTheThreadsOwnMemory) {
  const std::string chunk(512 << 10, 'x');
  for (MemoryScope scope : {MemoryScope::Thread, MemoryScope::Process}) {
    SCOPED_TRACE(scope == MemoryScope::Thread ? "thread" : "process");
    EngineLimits limits(60s, size_t{2} << 20, scope);
    std::optional<Buffer> neighbour;
    std::thread([&] { neighbour = buffer_from_bytes(std::string(8 << 20, 'n')).value(); }).join();
    const bool small_fits = buffer_from_bytes(chunk).has_value();
    EXPECT_EQ(small_fits, scope == MemoryScope::Thread);
    if (scope == MemoryScope::Thread) {
      EXPECT_EQ(limits.hit(), LimitHit::None);
      std::vector<Buffer> mine;
      for (int i = 0; i < 8; ++i)
        if (auto b = buffer_from_bytes(chunk)) mine.push_back(std::move(*b));
      EXPECT_LT(mine.size(), 4u);
    }
    EXPECT_EQ(limits.hit(), LimitHit::Memory);
  }
}

TEST(EngineLimits, NoExtensionReachesPastTheCeilingOrTheOuterDeadline) {
  EngineLimits outer(60s, size_t{1} << 30);
  outer.extend(std::chrono::seconds(3) * 216000);
  EXPECT_EQ(outer.granted(), kOperationTimeCeiling);
  outer.extend(std::chrono::hours(24 * 365 * 1000));
  EXPECT_EQ(outer.granted(), kOperationTimeCeiling);
  {
    EngineLimits inner(std::chrono::hours(2), size_t{1} << 30);
    EXPECT_LE(inner.granted(), kOperationTimeCeiling);
  }
  EngineLimits short_outer(1s, size_t{1} << 30);
  {
    EngineLimits inner(60s, size_t{1} << 30);
    inner.extend(60s);
    EXPECT_LE(inner.granted(), 1s);
  }
}

// A limit taken over from the outer work ends that work too.
TEST(EngineLimits, AnInheritedDeadlineHitEndsTheOuterWork) {
  auto doc = pdf_document_from_bytes(fixture::form_fan_out_pdf());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  EngineLimits outer(300ms, size_t{1} << 30);
  {
    EngineLimits inner(60s, size_t{1} << 30);
    EXPECT_FALSE(page_to_pixmap(*page, Matrix::scale(1), Colorspace::device_rgb()).has_value());
    EXPECT_EQ(inner.hit(), LimitHit::Time);
  }
  EXPECT_EQ(outer.hit(), LimitHit::Time);
}

// Time spent outside the limits (OCR that a limited parse hands its scans to) is not
// taken from the engine work around it; without the suspension it is.
TEST(EngineLimits, SuspendedTimeIsGivenBack) {
  auto doc = pdf_document_from_bytes(fixture::form_fan_out_pdf(3, 3));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  for (const bool suspend : {true, false}) {
    SCOPED_TRACE(suspend ? "suspended" : "counted");
    EngineLimits outer(400ms, size_t{1} << 30);
    EngineLimits inner(60s, size_t{1} << 30);
    if (suspend) {
      SuspendedLimits outside;
      std::this_thread::sleep_for(600ms);
      // No limit is in force meanwhile: the deadline already passed would refuse this.
      EXPECT_TRUE(page_to_pixmap(*page, Matrix::scale(1), Colorspace::device_rgb()).has_value());
    } else {
      std::this_thread::sleep_for(600ms);
    }
    EXPECT_EQ(page_to_pixmap(*page, Matrix::scale(1), Colorspace::device_rgb()).has_value(), suspend);
    EXPECT_EQ(inner.hit(), suspend ? LimitHit::None : LimitHit::Time);
  }
}

}  // namespace
}  // namespace tw::pdf
