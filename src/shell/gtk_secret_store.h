// The desktop's keyring through libsecret (the Secret Service on the
// session bus), for the host's secrets.
#pragma once

#include <string>

#include "shell/secret_store.h"

namespace sunavella {

class GtkSecretStore : public SecretStore {
 public:
  // `application`: the attribute that tells this program's secrets apart.
  explicit GtkSecretStore(std::string application) : application_(std::move(application)) {}

  Lookup lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view label, std::string_view secret) override;
  Status clear(std::string_view name) override;

 private:
  std::string application_;
};

}  // namespace sunavella
