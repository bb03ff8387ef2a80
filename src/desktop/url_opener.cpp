#include "desktop/url_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace sunavella {

namespace {

constexpr std::string_view kBusVariable = "DBUS_SESSION_BUS_ADDRESS=";

std::string& opener_bus() {
  static std::string address;
  return address;
}

// The handler's environment: this process's, with the session bus given to
// set_opener_session_bus in place of its own.
std::vector<std::string> opener_environment() {
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v)
    if (!std::string_view(*v).starts_with(kBusVariable)) variables.emplace_back(*v);
  variables.push_back(std::string(kBusVariable) + opener_bus());
  return variables;
}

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
  std::vector<std::string> variables;
  std::vector<char*> environment;
  if (!opener_bus().empty()) {
    variables = opener_environment();
    for (auto& v : variables) environment.push_back(v.data());
    environment.push_back(nullptr);
  }
  int error =
      posix_spawnp(&pid, program, nullptr, &attributes, argv, environment.empty() ? environ : environment.data());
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

// A DNS name in ASCII: letters, digits, hyphens and dots. (GLib's parser
// takes "a<b" or "a%20b" as a host too.)
bool dns_name(const char* host) {
  if (!host || !*host) return false;
  for (const char* c = host; *c; ++c)
    if (!g_ascii_isalnum(*c) && *c != '-' && *c != '.') return false;
  return true;
}

// One address: a local part of RFC 5322's atom characters and dots (no "%",
// which a mail client would decode into anything), "@", a DNS name.
bool mail_address(std::string_view address) {
  const auto at = address.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  for (char c : address.substr(0, at))
    if (!g_ascii_isalnum(c) && !std::strchr(".!#$&'*+/=^_`{|}~-", c)) return false;
  return dns_name(std::string(address.substr(at + 1)).c_str());
}

// A telephone number: digits and the separators people write, at least one
// digit, no space at either end.
bool telephone_number(std::string_view number) {
  bool digit = false;
  for (char c : number) {
    digit = digit || g_ascii_isdigit(c);
    if (!g_ascii_isdigit(c) && !std::strchr("+-() ", c)) return false;
  }
  return digit && number.front() != ' ' && number.back() != ' ';
}

// UTF-8 without control characters, white space (but plain spaces where
// `spaces` allows them) or invisible format characters such as direction
// overrides, which can make an address read as another.
bool printable(std::string_view text, bool spaces) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == ' ' && spaces) continue;
    if (g_unichar_iscntrl(c) || g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_FORMAT) return false;
  }
  return true;
}

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace

std::optional<std::string> opener_address(std::string_view url) {
  constexpr std::string_view kMail = "mailto:", kTelephone = "tel:";
  if (url.starts_with(kTelephone)) {
    const std::string_view number = url.substr(kTelephone.size());
    if (!printable(number, true) || !telephone_number(number)) return std::nullopt;
    std::string out(kTelephone);
    for (char c : number) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
  if (!printable(url, false)) return std::nullopt;
  if (url.starts_with(kMail)) {
    // One address, and nothing after it: a query may name files to attach.
    const std::string_view address = url.substr(kMail.size());
    if (!mail_address(address)) return std::nullopt;
    return std::string(url);
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  const std::string text(url);
  std::unique_ptr<GUri, UriUnref> uri{g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr)};
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (!host || g_uri_get_userinfo(uri.get()) || !(dns_name(host) || g_hostname_is_ip_address(host)))
    return std::nullopt;
  gchar* serialised = g_uri_to_string(uri.get());
  std::string out = serialised;
  g_free(serialised);
  return out;
}

Status open_url(std::string_view url) {
  const std::optional<std::string> address = opener_address(url);
  if (!address) return "URL not allowed to be opened: " + std::string(url);
  const char* opener = std::getenv("SUNAVELLA_URL_OPENER");
  if (!opener || !*opener) opener = "xdg-open";
  if (int error = spawn_detached(opener, *address)) return std::strerror(error);
  return kOk;
}

void set_opener_session_bus(std::string address) { opener_bus() = std::move(address); }

}  // namespace sunavella
