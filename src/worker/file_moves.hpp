// How the worker puts files in place without ever replacing one: a move that refuses
// an existing name and takes the next free number instead, and the private staging
// folder that holds the unredacted copy while the engine works.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::worker {

// Moves `from` to the first free name of `wanted` (see unique_output_path). A name that
// is taken at the moment of the move, also one that appeared after it was chosen, is
// never replaced: the next number is tried. Across file systems the file is copied
// (exclusive create, synced) and only then deleted at its old place; when that delete
// fails the copy stays and the error is answered. Answers the path it now has.
std::expected<std::filesystem::path, std::string> move_without_replacing(const std::filesystem::path& from,
                                                                         const std::filesystem::path& wanted);

// A private folder (0700) in the system's temporary folder, named with the process id
// so that a later start can tell a leftover of a dead process from a live one; removed
// with its content when the object ends.
class StagingDir {
 public:
  StagingDir();
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Removes the staging folders that processes of this user left when they ended
// without cleaning up (killed mid-export). Folders of live processes stay.
void sweep_stale_staging();

// Writes `bytes` to a new file (exclusive create, 0600, no link followed).
bool write_private_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace tw::worker
