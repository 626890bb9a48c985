// Hostile files at the binding: page trees the engine would trust, a page object that is
// no dictionary, renders that would take terabytes, and content that runs for minutes
// without asking for memory.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixtures/hostile/hostile_pdfs.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/limits.hpp"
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
