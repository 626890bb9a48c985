// Errors, words, buffers, rendering and threads of the binding.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "fixtures.hpp"
#include "pdfengine/binding_error.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"
#include "pdfengine/text_page.hpp"

namespace tw::pdf {
namespace {

using test::TempDir;

// Exercises the binding's base layer: error texts, the split of text lines into words, chunked
// buffer reads, rendering to PNG, and contexts used from several threads. The single-threaded
// tests compare results with exact texts, boxes or sizes. The thread tests repeat open, render and
// extract, let the workers count their good rounds in atomics, and judge these counts on the main
// thread. They also compare context addresses, which shows which context a thread is using.
TEST(BindingError, DisplayAndDebugTexts) {
  EXPECT_EQ(BindingError::mupdf(7, "X").display(), "MuPDF error, code: 7, message: X");
  EXPECT_EQ(BindingError::mupdf(7, "X").debug(), "MuPdf(MuPdfError { code: 7, message: \"X\" })");
  EXPECT_EQ(BindingError::invalid_argument("bad").display(), "invalid argument: bad");
  EXPECT_EQ(BindingError::plain(BindingError::Kind::UnexpectedNullPtr).display(),
            "An FFI function call returned a null ptr when we expected a non-null ptr");
  EXPECT_EQ(BindingError::plain(BindingError::Kind::NonInvertibleMatrix).debug(), "NonInvertibleMatrix");
  // The length 4 keeps the embedded zero in the string. Positions count from 0, so the zero after
  // "ab" is reported at 2.
  auto nul = to_c_string(std::string("ab\0c", 4));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().display(), "nul byte found in provided data at position: 2");
  // A lone bad byte becomes one U+FFFD, and so does a three-byte sequence cut after two bytes: one
  // mark for the pair, not two. The literal is split because b would otherwise be read as a
  // further hex digit of the escape.
  EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xc3\xa4\xe2\x82\xac"), "\xc3\xa4\xe2\x82\xac");
}

TEST(EngineErrors, EngineFailureBecomesMuPdfErrorWithRenumberedClass) {
  TempDir dir;
  auto doc = pdf_document_from_bytes(test::hello_pdf(dir));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 5);
  ASSERT_FALSE(page.has_value());
  ASSERT_EQ(page.error().kind(), BindingError::Kind::MuPdf);
  // The engine's generic class reads 1 in the numbering the texts use.
  EXPECT_EQ(page.error().engine_error()->code, kErrorGeneric);
  EXPECT_NE(page.error().display().find("MuPDF error, code: 1, message: "), std::string::npos);
}

TEST(TextWords, WordsOfAPageCarryBoxesAndNumbers) {
  TempDir dir;
  // The second Td is relative to the start of the first line, so its baseline is 150 - 20 = 130.
  // The double space in the second line must not produce an empty word.
  const std::string bytes = test::make_pdf(dir, "two", test::kHelloHeader,
                                           "BT /Helv 12 Tf 20 150 Td (Hello secret world) Tj 0 -20 Td (Next  line) Tj ET\n");
  auto doc = pdf_document_from_bytes(bytes);
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  auto text = new_text_page(*page);
  ASSERT_TRUE(text.has_value());
  auto words = text_page_words(*text);
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_EQ(words[2].text, "world");
  // Word numbers count from 0 within a line: world is 2 on the first line, then Next is 0 and line
  // is 1 on the second.
  EXPECT_EQ(words[2].word, 2u);
  EXPECT_EQ(words[4].text, "line");
  EXPECT_EQ(words[4].word, 1u);
  // Baseline 150 from the bottom of a 200 pt page: the word sits near y = 50 in page space.
  EXPECT_NEAR(words[0].bbox.x0, 20.0f, 0.5f);
  // Page space has y growing downward, so y0 is the upper edge of the box and y1 the lower one.
  EXPECT_GT(words[0].bbox.y1, 45.0f);
  EXPECT_LT(words[0].bbox.y0, 50.0f);
  EXPECT_LT(words[0].bbox.x1, words[1].bbox.x0);
  EXPECT_EQ(words[3].text, "Next");
  EXPECT_EQ(words[3].word, 0u);
  // The lines may share a block or fall into two; only the order of the block numbers is fixed.
  EXPECT_LE(words[0].block, words[4].block);
}

// Gives each character a cell one unit wide and two high, side by side from x = 0, so character i
// spans x from i to i + 1. Expected boxes can then be read off the index: four letters cover x
// from 0 to 4.
std::vector<RawChar> chars_of(std::u32string_view s) {
  std::vector<RawChar> out;
  float x = 0;
  for (char32_t c : s) {
    out.push_back({static_cast<int32_t>(c), {x, 0, x + 1, 0, x, 2, x + 1, 2}});
    x += 1;
  }
  return out;
}

// Unicode white space splits a line, the no-break space U+00A0 and the line separator U+2028
// included, while the zero width space U+200B stays inside its word. Runs of separators and
// leading ones give no empty words, so a blank line gives none at all.
TEST(TextWords, SplitRule) {
  struct Case {
    std::u32string line;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {U"Hello  World", {"Hello", "World"}},
      {U"   ", {}},
      {U"a\u00A0b\u3000c", {"a", "b", "c"}},
      {U"a\u200Bb", {"a\u200Bb"}},
      {U"\u2028x\u0085y", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<TextWord> out;
    // The 3 and 4 come back unchanged as block and line number of the words; the word number is
    // counted from 0 by the split itself.
    split_line_words(chars_of(c.line), 3, 4, out);
    ASSERT_EQ(out.size(), c.words.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].text, c.words[i]);
      EXPECT_EQ(out[i].word, i);
      EXPECT_EQ(out[i].block, 3u);
      EXPECT_EQ(out[i].line, 4u);
    }
  }
  // A lone surrogate vanishes without splitting; boxes cover rotated quads.
  std::vector<RawChar> chars = chars_of(U"abcd");
  // The surrogate's cell lies at 50 to 60, far from the letters, so the box would stretch to 60 if
  // it were counted.
  chars.insert(chars.begin() + 2, RawChar{0xD800, {50, 50, 60, 60, 50, 50, 60, 60}});
  chars[0].quad[0] = -5;  // a rotated or right-to-left quad: the box holds all corners
  std::vector<TextWord> out;
  split_line_words(chars, 0, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "abcd");
  // The left edge is the moved corner at -5, the right edge is the end of d at 4, and the height
  // is that of a cell, 0 to 2.
  EXPECT_EQ(out[0].bbox, (Rect{-5, 0, 4, 2}));
}

TEST(Buffers, ReadInChunks) {
  auto buf = buffer_from_bytes(std::string_view("0123456789"));
  ASSERT_TRUE(buf.has_value());
  uint8_t dest[4];
  std::vector<size_t> got;
  // Ten bytes read into four give 4, 4 and 2. The read at the end succeeds with 0, so callers
  // detect the end by the count and not by an error.
  for (int i = 0; i < 4; ++i) got.push_back(buffer_read(*buf, dest).value());
  EXPECT_EQ(got, (std::vector<size_t>{4, 4, 2, 0}));
}

TEST(Rendering, PageToPngKeepsSize) {
  TempDir dir;
  auto doc = pdf_document_from_bytes(test::hello_pdf(dir));
  ASSERT_TRUE(doc.has_value());
  auto page = load_page(*doc, 0);
  ASSERT_TRUE(page.has_value());
  // The page measures 300 x 200 pt, so scale 2 gives 600 x 400 pixels.
  auto pix = page_to_pixmap(*page, Matrix::scale(2), Colorspace::device_rgb());
  ASSERT_TRUE(pix.has_value());
  EXPECT_EQ(pix->width(), 600);
  EXPECT_EQ(pix->height(), 400);
  EXPECT_EQ(pix->components(), 3);
  auto png = pixmap_png_bytes(*pix);
  ASSERT_TRUE(png.has_value());
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores integers with the high byte first. The cast to uint8_t comes before the widening,
  // or a char with its top bit set would be sign-extended and spoil the higher bytes.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t((*png)[at])) << 24) | (uint32_t(uint8_t((*png)[at + 1])) << 16) |
           (uint32_t(uint8_t((*png)[at + 2])) << 8) | uint32_t(uint8_t((*png)[at + 3]));
  };
  // The 8 signature bytes, the chunk length and the chunk type of 4 bytes each put the width at
  // offset 16 and the height at 20. The bit depth follows at 24 and the colour type at 25.
  EXPECT_EQ(be32(16), 600u);
  EXPECT_EQ(be32(20), 400u);
  EXPECT_EQ(uint8_t((*png)[25]), 2);  // colour type RGB
  auto gray = new_pixmap(Colorspace::device_gray(), 3, 2);
  ASSERT_TRUE(gray.has_value());
  EXPECT_EQ(gray->components(), 1);
  // 3 x 2 pixels of one component take 6 bytes, so the rows carry no padding.
  EXPECT_EQ(gray->samples().size(), 6u);
}

// Each thread has its own context and document; run under a TSan build to check races.
TEST(Threads, TwoThreadsOpenAndRenderAtOnce) {
  TempDir dir;
  const std::string a = test::hello_pdf(dir);
  const std::string b = test::make_pdf(dir, "b", "%%MediaBox 0 0 100 100\n", "0 0 1 rg 10 10 50 50 re f\n");
  // Workers leave early on a failure without counting themselves, so the main thread sees any
  // failure as a total below 2.
  std::atomic<int> ok{0};
  // Each worker writes its own slot only, and the slots are read after both joins, so they need no
  // lock.
  fz_context* seen[2] = {nullptr, nullptr};
  std::latch both_started(2);
  auto work = [&](const std::string& bytes, int slot) {
    seen[slot] = current_context();
    // Both contexts are alive at once from here on, so their addresses must differ.
    both_started.arrive_and_wait();
    for (int round = 0; round < 5; ++round) {
      auto doc = pdf_document_from_bytes(bytes);
      if (!doc) return;
      auto page = load_page(*doc, 0);
      if (!page) return;
      auto pix = page_to_pixmap(*page, Matrix::scale(1.5f), Colorspace::device_rgb());
      if (!pix) return;
      auto text = new_text_page(*page);
      if (!text) return;
      text_page_words(*text);
    }
    ++ok;
  };
  // The strings are passed by reference and must outlive the threads, which the joins ensure.
  std::thread t1(work, std::cref(a), 0);
  std::thread t2(work, std::cref(b), 1);
  t1.join();
  t2.join();
  EXPECT_EQ(ok.load(), 2);
  EXPECT_NE(seen[0], seen[1]);
}


// A private context serves its thread alone (the engine takes no locks on it) while other
// threads work on shared ones; nested private contexts hand the thread back in order, and
// the words read are the same on every kind of context.
TEST(Threads, PrivateContextsNestAndWorkBesideSharedOnes) {
  TempDir dir;
  const std::string bytes = test::hello_pdf(dir);
  // Answers an empty list when a step fails. Once the expected list is known not to be empty, a
  // later failure shows up as a mismatch.
  auto words_of = [&]() -> std::vector<TextWord> {
    auto doc = pdf_document_from_bytes(bytes);
    if (!doc) return {};
    auto page = load_page(*doc, 0);
    if (!page) return {};
    auto text = new_text_page(*page);
    if (!text) return {};
    return text_page_words(*text);
  };
  const std::vector<TextWord> expected = words_of();
  ASSERT_FALSE(expected.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> shared_rounds{0};
  std::thread beside([&] {
    while (!stop.load()) {
      auto pix = [&] {
        auto doc = pdf_document_from_bytes(bytes);
        if (!doc) return false;
        auto page = load_page(*doc, 0);
        return page && page_to_pixmap(*page, Matrix::scale(2.0f), Colorspace::device_rgb()).has_value();
      }();
      // A round counts only when the rendering succeeded and the words read beside the private
      // contexts are the expected ones.
      if (pix && words_of() == expected) ++shared_rounds;
    }
  });

  fz_context* shared = current_context();
  {
    // From here to the end of the block this thread's current context is the private one; the side
    // thread is not affected.
    PrivateEngine outer;
    fz_context* first = current_context();
    EXPECT_NE(first, shared);
    for (int round = 0; round < 5; ++round) EXPECT_EQ(words_of(), expected);
    {
      PrivateEngine inner;
      EXPECT_NE(current_context(), first);
      EXPECT_NE(current_context(), shared);
      EXPECT_EQ(words_of(), expected);
    }
    // The end of the inner scope brings back the outer private context, not the shared one.
    EXPECT_EQ(current_context(), first);
    EXPECT_EQ(words_of(), expected);
  }
  EXPECT_EQ(current_context(), shared);
  EXPECT_EQ(words_of(), expected);
  while (shared_rounds.load() < 3) std::this_thread::yield();
  // Three good rounds have been counted by now, so the side thread has done real work. It uses
  // locals of this test by reference, so it must be joined before they go.
  stop = true;
  beside.join();
}

}  // namespace
}  // namespace tw::pdf
