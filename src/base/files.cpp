/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, and clears away
 * siblings that dead processes left. Both halves share the naming scheme: the process id in the
 * name lets the cleanup tell a leftover from a write still under way. The sibling lies in the
 * target's own directory because a rename is atomic only within one file system.
 */
#include "base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace sunavella {

namespace {

// Temporary files are named `<path>.tmp-<pid>-<sequence>`.
constexpr const char kTemporaryMark[] = ".tmp-";

std::string errno_text(int error) { return std::system_category().message(error); }

// write may take only part of the bytes or be interrupted by a signal; the loop goes on with
// whatever is left.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return std::nullopt;
}

// Creates a file next to `path` that no one else uses; the file-creation
// mask applies to `mode` as for a plain create.
int open_fresh_sibling(const std::string& path, unsigned mode, std::string* temp_path, int* error) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = path + kTemporaryMark + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    // O_EXCL makes the open fail on an existing name, so no other writer's file is ever truncated;
    // the atomic sequence keeps threads of this process apart.
    const int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;  // a leftover of an earlier process: try the next name
  }
  *error = errno;
  return -1;
}

// Flushes the directory entry, so that the rename itself outlasts a power cut. Errors are passed
// over, as the new content is already in place.
void sync_directory(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode) {
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ignored;  // a failure shows in the open below
    std::filesystem::create_directories(dir, ignored);
  }
  std::string temp_path;
  int open_error = 0;
  const int fd = open_fresh_sibling(path, mode, &temp_path, &open_error);
  if (fd < 0) return errno_text(open_error);

  Status failure = write_all(fd, bytes);
  // The flush has to come before the rename: otherwise a crash could leave the final name on a
  // file whose content never reached the disk.
  if (!failure && ::fsync(fd) != 0) failure = errno_text(errno);
  // Closes after a failed write too, so the descriptor does not leak, and the earlier error is the
  // one reported.
  if (::close(fd) != 0 && !failure) failure = errno_text(errno);
  if (!failure && std::rename(temp_path.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  if (failure) {
    ::unlink(temp_path.c_str());
    return failure;
  }
  sync_directory(path);
  return kOk;
}

void remove_stale_temporaries(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + std::string(kTemporaryMark);
  std::error_code ec;
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // For "state.json.tmp-4711-0" the rest is "4711-0", and the digits before the dash are the
    // process id.
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos)
      continue;  // not a name this code makes
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    // Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does,
    // under another user. A leftover whose id has since been reused therefore stays.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;  // still running
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace sunavella
