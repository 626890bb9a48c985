// Whole-file reads of documents: only regular files, never waiting on a FIFO, never past
// the document cap.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/file_io.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::test::TempDir;
using tw::test::write_file;

TEST(ReadDocumentBytes, RegularFilesOnlyAndNeverPastTheCap) {
  TempDir dir;
  write_file(dir / "brief.pdf", "%PDF-1.7 Inhalt");
  fs::create_symlink(dir / "brief.pdf", dir / "link.pdf");
  ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  fs::create_directory(dir / "ordner.pdf");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "s.pdf").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Sparse: the cap is checked before a byte is read.
  write_file(dir / "gross.pdf", "");
  fs::resize_file(dir / "gross.pdf", kMaxDocumentBytes + 1);

  EXPECT_EQ(read_document_bytes(dir / "brief.pdf").value(), "%PDF-1.7 Inhalt");
  EXPECT_EQ(read_document_bytes(dir / "link.pdf").value(), "%PDF-1.7 Inhalt");  // the user's own link is followed
  for (const fs::path& p : {fs::path("/dev/zero"), dir / "fifo.pdf", dir / "ordner.pdf", dir / "s.pdf"}) {
    SCOPED_TRACE(p.string());
    auto r = read_document_bytes(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display, "keine gewöhnliche Datei (Ordner, Gerät, FIFO oder Socket) — nicht gelesen");
  }
  auto big = read_document_bytes(dir / "gross.pdf");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display, "Datei ist größer als das Limit von 1 GB — nicht gelesen");
  EXPECT_TRUE(read_document_bytes(dir / "fehlt.pdf").error().not_found());
  ::close(sock);
}

}  // namespace
}  // namespace tw
