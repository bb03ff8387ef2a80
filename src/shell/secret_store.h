// Secrets the host keeps for the listener (a service's token) in the
// desktop's keyring, never in its own files. The calls block on the
// keyring's answer: make them off the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace sunavella {

class SecretStore {
 public:
  struct Lookup {
    std::optional<std::string> secret;  // nullopt: none kept
    Status error;                       // the keyring did not answer
  };

  virtual ~SecretStore() = default;
  // The secret kept under `name`.
  virtual Lookup lookup(std::string_view name) = 0;
  // Keeps `secret` under `name`, shown in the keyring as `label`.
  virtual Status store(std::string_view name, std::string_view label, std::string_view secret) = 0;
  // Forgets the secret kept under `name`; forgetting none succeeds.
  virtual Status clear(std::string_view name) = 0;
};

}  // namespace sunavella
