/*
 * Keeps named secrets in the desktop keyring through libsecret's synchronous calls, which block
 * the calling thread until the keyring answers. Storing, lookup and clearing all match on the same
 * two attributes, application and name.
 */
#include "shell/gtk_secret_store.h"

#include <libsecret/secret.h>

namespace sunavella {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.sunavellafm.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// Takes ownership of the error, so its message is copied before the free; null gives the fallback
// text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "the keyring did not answer";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

SecretStore::Lookup GtkSecretStore::lookup(std::string_view name) {
  // libsecret needs null-terminated strings, which a string_view does not guarantee.
  const std::string n(name);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "application", application_.c_str(), "name",
                                              n.c_str(), nullptr);
  Lookup answer;
  // A missing item sets no error: secret is null too, and the answer returns as constructed.
  if (error) {
    answer.error = take_error(error);
    return answer;
  }
  if (secret) {
    answer.secret = std::string(secret);
    secret_password_free(secret);
  }
  return answer;
}

Status GtkSecretStore::store(std::string_view name, std::string_view label, std::string_view secret) {
  const std::string n(name), l(label), s(secret);
  GError* error = nullptr;
  // Replaces an item with the same attributes; the label plays no part in matching.
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), s.c_str(), nullptr, &error,
                                 "application", application_.c_str(), "name", n.c_str(), nullptr);
  if (!ok || error) return take_error(error);
  return kOk;
}

Status GtkSecretStore::clear(std::string_view name) {
  const std::string n(name);
  GError* error = nullptr;
  // The result is also false when nothing matched, so only the error counts and clearing an absent
  // name succeeds.
  secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(), "name", n.c_str(),
                             nullptr);
  if (error) return take_error(error);
  return kOk;
}

}  // namespace sunavella
