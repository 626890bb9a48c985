// Fail-closed output files: the private file, its commit and discard, and the refusal
// of an output that is the input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "redact/staged_output.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Follows a staged output through its life: create opens a private file in the destination's
// folder, write_all fills it, and commit puts it in the destination's place. Until commit the
// destination stays as it was, and discard or the end of the object's life removes the private
// file. The last test covers output_is_input, which compares the files behind two paths and not
// their spelling.
TEST(RedactStagedOutput, PrivateFileBesideTheDestination) {
  TempDir dir;
  auto staged = StagedOutput::create(dir / "out.pdf");
  ASSERT_TRUE(staged) << staged.error().display;
  EXPECT_EQ(staged->path().parent_path(), dir.path());
  EXPECT_NE(staged->path().extension(), ".pdf");
  struct stat st {};
  ASSERT_EQ(::lstat(staged->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A destination name of up to the file system's 255 bytes must export: the staged name
// borrows less of it, and never half of an umlaut.
TEST(RedactStagedOutput, LongestNamesStillStageAndCommit) {
  TempDir dir;
  std::string umlauts;
  for (int i = 0; i < 125; ++i) umlauts += "\xc3\xa4";  // "ä", two bytes each
  // The names have 251 + 4 = 255 and 125 * 2 + 4 = 254 bytes, so a suffix added to the full name
  // would exceed the limit.
  for (const std::string& name : {std::string(251, 'l') + ".pdf", umlauts + ".pdf"}) {
    SCOPED_TRACE(name.size());
    auto staged = StagedOutput::create(dir / name);
    ASSERT_TRUE(staged) << staged.error().display;
    const std::string staged_name = staged->path().filename().string();
    EXPECT_LE(staged_name.size(), 255u);
    EXPECT_NE(staged_name.find(".tw-"), std::string::npos);
    // If the name were cut between the two bytes of an umlaut, \xc3 would be followed by the start
    // of the suffix instead of \xa4.
    for (size_t i = 0; i + 1 < staged_name.size(); ++i) {
      if (staged_name[i] == '\xc3') {
        EXPECT_EQ(staged_name[i + 1], '\xa4') << i;
      }
    }
    ASSERT_TRUE(staged->write_all("proven"));
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(read_file(dir / name), "proven");
  }
}

TEST(RedactStagedOutput, CommitReplacesDiscardLeavesTheOldFile) {
  TempDir dir;
  write_file(dir / "out.pdf", "earlier export");
  {
    // The inner blocks end the object's life before the folder is examined, so its destructor has
    // already run by then.
    auto staged = StagedOutput::create(dir / "out.pdf");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write_all("unproven"));
    ASSERT_TRUE(staged->discard());
    EXPECT_FALSE(fs::exists(staged->path()));
  }
  EXPECT_EQ(read_file(dir / "out.pdf"), "earlier export");
  {
    // Dropped without a decision: removed like a discard.
    auto staged = StagedOutput::create(dir / "out.pdf");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write_all("also unproven"));
  }
  EXPECT_EQ(read_file(dir / "out.pdf"), "earlier export");
  // A single entry means that only out.pdf is left and no private file was forgotten.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  {
    auto staged = StagedOutput::create(dir / "out.pdf");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write_all("proven"));
    ASSERT_TRUE(staged->commit());
  }
  EXPECT_EQ(read_file(dir / "out.pdf"), "proven");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RedactStagedOutput, DiscardOfAFileAlreadyGoneSucceeds) {
  TempDir dir;
  auto staged = StagedOutput::create(dir / "out.pdf");
  ASSERT_TRUE(staged);
  // Discard promises that the file is gone, so finding it already removed is success and not an
  // error.
  fs::remove(staged->path());
  EXPECT_TRUE(staged->discard());
}

TEST(RedactStagedOutput, MissingFolderFails) {
  TempDir dir;
  // Staging does not create missing folders; the caller can tell this case by not_found().
  auto staged = StagedOutput::create(dir / "nope" / "out.pdf");
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().not_found());
}

TEST(RedactStagedOutput, OutputThatIsTheInput) {
  TempDir dir;
  write_file(dir / "in.pdf", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "in.pdf", dir / "link.pdf");
  fs::create_hard_link(dir / "in.pdf", dir / "hard.pdf");
  EXPECT_TRUE(output_is_input(dir / "in.pdf", dir / "in.pdf"));
  // The folder `sub` has to exist, because the system resolves ".." by walking through it.
  EXPECT_TRUE(output_is_input(dir / "in.pdf", dir / "sub" / ".." / "in.pdf"));
  EXPECT_TRUE(output_is_input(dir / "in.pdf", dir / "link.pdf"));
  EXPECT_TRUE(output_is_input(dir / "in.pdf", dir / "hard.pdf"));
  // A destination that does not exist yet is the normal case and has to answer false.
  EXPECT_FALSE(output_is_input(dir / "in.pdf", dir / "out.pdf"));
  // The same file name in another folder is a different file.
  EXPECT_FALSE(output_is_input(dir / "in.pdf", dir / "sub" / "in.pdf"));
}

}  // namespace
}  // namespace tw
