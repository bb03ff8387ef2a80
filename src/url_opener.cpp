#include "url_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace sunavella {

namespace {

// Starts `program` with `argument` and reaps it on a detached thread once it
// ends, so no zombie is left behind. Returns 0 or an errno value.
int spawn_detached(const char* program, const std::string& argument) {
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes)) return error;
  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process's threads did to theirs.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_arg = program;
  std::string address = argument;
  char* argv[] = {program_arg.data(), address.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error) return error;

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The handler did start; without a thread it is reaped at our exit.
  }
  return 0;
}

}  // namespace

bool url_allowed(std::string_view url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                  std::regex::ECMAScript);
  return std::regex_search(url.begin(), url.end(), pattern);
}

Status open_url(std::string_view url) {
  if (!url_allowed(url)) return "URL not allowed to be opened: " + std::string(url);
  const char* opener = std::getenv("SUNAVELLA_URL_OPENER");
  if (!opener || !*opener) opener = "xdg-open";
  if (int error = spawn_detached(opener, std::string(url))) return std::strerror(error);
  return kOk;
}

}  // namespace sunavella
