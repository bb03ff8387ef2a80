// Writes to a store without end, for the crash test of the store's file.
//
//   store_storm PATH KEYS VALUE_BYTES
//
// Write number n sets the key "k<n % KEYS>" to "<n>:" followed by VALUE_BYTES
// copies of the letter 'a' + n % 26, so any complete file is the store right
// after one write n: every key k<j> holds the latest write m <= n with
// m % KEYS == j. Numbering continues after the highest number found in the
// file, so the rule holds across runs on the same file. After the first
// write the program prints "ready" on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "page/store.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH KEYS VALUE_BYTES\n", argv[0]);
    return 2;
  }
  const unsigned long keys = std::strtoul(argv[2], nullptr, 10);
  const unsigned long value_bytes = std::strtoul(argv[3], nullptr, 10);
  if (keys == 0) return 2;

  auto store = sunavella::Store::load(argv[1]);
  unsigned long long n = 0;
  for (const auto& [key, value] : store.entries()) {
    n = std::max(n, std::strtoull(value.c_str(), nullptr, 10) + 1);
  }
  for (bool first = true;; first = false, ++n) {
    store.set("k" + std::to_string(n % keys),
              std::to_string(n) + ":" + std::string(value_bytes, static_cast<char>('a' + n % 26)));
    if (first) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
