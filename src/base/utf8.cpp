/*
 * Repairs text before strict readers see it, and shortens text without splitting a character.
 * repaired_json first mends the bytes, then walks the result once, tracking whether it is inside a
 * string, because escapes and raw control characters are mended only there. Everything else passes
 * through unchanged, so faults in the JSON's structure remain for the parser to find.
 */
#include "base/utf8.h"

#include <glib.h>

#include <memory>

namespace sunavella {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  // The length is checked first, so a position at or past the end of the text also gives -1.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_digit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string repaired_utf8(std::string_view text) {
  // GLib takes a NUL within the given length for ill-formed too.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  const std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  // The repaired copy holds no NUL inside, so reading it as a C string loses nothing.
  return std::string(valid.get());
}

std::string repaired_json(std::string_view json_text) {
  const std::string text = repaired_utf8(json_text);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
    } else if (c == '"') {
      in_string = false;
      out += c;
    } else if (c == '\\') {
      const int unit = escaped_unit(text, i);
      if (unit < 0) {
        // Another escape, kept as it is (one the parser does not know fails there).
        out += c;
        if (i + 1 < text.size()) out += text[++i];
      } else if (high_surrogate(unit) && low_surrogate(escaped_unit(text, i + 6))) {
        out.append(text, i, 12);  // a whole pair
        // Eleven here and one from the loop step over both six-character escapes.
        i += 11;
      } else {
        // A high half without its low half uses up just its own six characters, so whatever
        // follows is examined by itself.
        if (high_surrogate(unit) || low_surrogate(unit) || unit == 0)
          out += kReplacementEscape;
        else
          out.append(text, i, 6);
        i += 5;
      }
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string shortened_utf8(std::string_view text, std::size_t max_code_points) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // The test runs at the start of the next character, so a text of exactly the limit stays
    // whole: with a limit of 3, "abc" is unchanged and "abcd" becomes "abc…". The ellipsis comes
    // on top of the limit.
    if (count == max_code_points) return std::string(text.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(text);
}

}  // namespace sunavella
