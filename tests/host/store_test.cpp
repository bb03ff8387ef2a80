#include "page/store.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "station_config.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that the
// child gets this process's environment.
extern char** environ;

namespace sunavella {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of one test. Declare it before anything that uses its
// paths, so that it is destroyed last.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "store-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the writable buffer of the string, and the
    // final name is read from there afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the write permission away, and entries cannot be removed from a
    // directory without it. The owner's rights are therefore given back before remove_all.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Returns nullopt for a missing or unreadable file and an empty string for an empty one, so
// callers can tell the two apart. Directories are sorted out first because opening one as a stream
// can succeed on Linux.
std::optional<std::string> read_file(const std::string& path) {
  if (fs::is_directory(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Directory iteration has no defined order, so the names are sorted to make listings comparable
// with ==.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// --- File format -------------------------------------------------------------

TEST(StoreFormat, EmptyStoreIsTwoBraces) { EXPECT_EQ(serialize_store({}), "{}"); }

TEST(StoreFormat, SingleEntryLayout) {
  const std::string text = serialize_store({{"a", "1"}});
  EXPECT_EQ(text, "{\n  \"a\": \"1\"\n}");
  // Two bytes for the opening line, ten for the indented entry and two for the line break and
  // closing brace: there is no newline at the end of the file.
  EXPECT_EQ(text.size(), 14u);
}

TEST(StoreFormat, EntriesAreSeparatedByCommaAfterTheValue) {
  // The map's order is arbitrary; either order is a correct file.
  const std::string text = serialize_store({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(text == "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}" || text == "{\n  \"b\": \"2\",\n  \"a\": \"1\"\n}")
      << text;
}

// The written form leaves out the enclosing quotation marks, which the test adds itself.
struct EscapeCase {
  std::string raw;
  std::string written;
};

class StoreEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StoreEscaping, KeyAndValueAreEscapedAlike) {
  const auto& [raw, written] = GetParam();
  EXPECT_EQ(serialize_store({{raw, raw}}), "{\n  \"" + written + "\": \"" + written + "\"\n}");
}

INSTANTIATE_TEST_SUITE_P(StoreCases, StoreEscaping,
                         ::testing::Values(EscapeCase{"", ""},                          // empty text
                                           EscapeCase{"say \"hi\"", "say \\\"hi\\\""},  // quotation mark
                                           EscapeCase{"C:\\dir", "C:\\\\dir"},          // backslash
                                           EscapeCase{"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
                                           EscapeCase{std::string("\0", 1), "\\u0000"},
                                           EscapeCase{"\x01\x1a\x1f", "\\u0001\\u001a\\u001f"},  // lower-case hex
                                           EscapeCase{"\x7f", "\x7f"},  // DEL is not a control below U+0020
                                           EscapeCase{"a/b", "a/b"},    // solidus stays raw
                                           EscapeCase{"\xe2\x80\xa8", "\xe2\x80\xa8"},  // U+2028 stays raw
                                           EscapeCase{"Dhamma \xc3\xa9\xe0\xb8\x98\xf0\x9f\xaa\xb7",
                                                      "Dhamma \xc3\xa9\xe0\xb8\x98\xf0\x9f\xaa\xb7"}));

TEST(StoreFormat, WrittenFileReadsBackUnchanged) {
  StoreMap entries{{"", ""},
                   {"quote\"back\\slash\nline \xc3\xa9", "value \"x\" \\ \n \xe2\x80\xa8 \xf0\x9f\x99\x8f"},
                   {"volume", "0.8"},
                   {"/path", "</script>"}};
  std::string every_control;
  // Collects the 32 characters from U+0000 to U+001F in one string. Appending char by char keeps
  // the leading NUL, which a C string literal would treat as its end.
  for (char c = 0; c < 0x20; ++c) every_control += c;
  entries[every_control] = every_control;
  // parse_store gives an optional, so a text that fails to parse compares unequal to the map and
  // fails the test as well.
  EXPECT_EQ(parse_store(serialize_store(entries)), entries);
}

// --- Loading -------------------------------------------------------------------

struct BadFile {
  // Also becomes the test's name, so it has to stay unique within the table after the replacement
  // of punctuation below.
  const char* why;
  std::string bytes;
};

class StoreDiscards : public ::testing::TestWithParam<BadFile> {};

TEST_P(StoreDiscards, WholeFileAndLeavesItUntouched) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  write_file(path, GetParam().bytes);

  // Several cases hold a valid entry for the key a before the fault. Finding nothing under that
  // key shows that no part of a faulty file is taken over.
  Store store = Store::load(path);
  EXPECT_TRUE(store.entries().empty());
  EXPECT_EQ(store.get("a"), std::nullopt);
  // Loading must not repair or delete the file it rejects: the bytes stay until a change is
  // written.
  EXPECT_EQ(read_file(path), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(StoreCases, StoreDiscards,
                         ::testing::Values(BadFile{"trailing text", "{\"a\": \"b\"} x"},
                                           BadFile{"second object", "{\"a\": \"b\"}{}"},
                                           BadFile{"number value", "{\"a\": \"b\", \"volume\": 0.8}"},
                                           BadFile{"null value", "{\"a\": null}"},
                                           BadFile{"nested object", "{\"a\": \"b\", \"c\": {\"d\": \"e\"}}"},
                                           BadFile{"array at top", "[\"a\", \"b\"]"}, BadFile{"text at top", "\"a\""},
                                           BadFile{"byte-order mark", "\xef\xbb\xbf{\"a\": \"b\"}"},
                                           BadFile{"invalid UTF-8 in a string", "{\"a\": \"b\xff\"}"},
                                           BadFile{"overlong UTF-8 in a string", "{\"a\": \"\xc0\xaf\"}"},
                                           BadFile{"lone surrogate escape", "{\"a\": \"\\ud800\"}"},
                                           BadFile{"truncated", "{\n  \"a\": \"b\",\n  \"c\": \"d"},
                                           BadFile{"trailing comma", "{\"a\": \"b\",}"},
                                           BadFile{"single quotes", "{'a': 'b'}"},
                                           BadFile{"comment", "{\"a\": \"b\" /* note */}"}, BadFile{"empty file", ""}),
                         [](const auto& info) {
                           std::string name = info.param.why;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

struct GoodFile {
  std::string bytes;
  StoreMap entries;
};

class StoreAccepts : public ::testing::TestWithParam<GoodFile> {};

TEST_P(StoreAccepts, AnyObjectOfStrings) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  write_file(path, GetParam().bytes);
  EXPECT_EQ(Store::load(path).entries(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(StoreCases, StoreAccepts,
                         ::testing::Values(GoodFile{"{}", {}}, GoodFile{" \t\r\n{ }\r\n", {}},
                                           GoodFile{"{\"b\":\"2\",\"a\":\"1\"}\n", {{"a", "1"}, {"b", "2"}}},
                                           GoodFile{"\r\n{\r\n\t\"theme\" :\t\"dark\" ,\"muted\":\"false\"\r\n}  ",
                                                    {{"theme", "dark"}, {"muted", "false"}}},
                                           GoodFile{"{\"a\": \"first\", \"b\": \"x\", \"a\": \"second\"}",
                                                    {{"a", "second"}, {"b", "x"}}},
                                           GoodFile{"{\"\\u00e9\\/\": \"\\ud83d\\ude4f\\u0001\"}",
                                                    {{"\xc3\xa9/", "\xf0\x9f\x99\x8f\x01"}}}));

TEST(StoreLoad, MissingFileGivesAnEmptyStoreAndCreatesNothing) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store = Store::load(path);
  EXPECT_EQ(store.get("volume"), std::nullopt);
  EXPECT_EQ(store.get(""), std::nullopt);
  // An empty listing shows that loading and reading leave no file behind, not even a temporary
  // one.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A pid that no process has: one of a child that has ended and been reaped.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and stream flushing inherited from the test process, which would
  // otherwise run a second time in the child.
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been waited for by now. Until then it would remain as a zombie and its pid would
  // still count as taken.
  return pid;
}

TEST(StoreLoad, RemovesTemporariesOfKilledWritesOnly) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  write_file(path, R"({"volume": "0.5"})");
  const std::string dead = std::to_string(ended_pid()), alive = std::to_string(::getppid()),
                    own = std::to_string(::getpid());
  for (const std::string& name :
       {"sunavella-storage.json.tmp-" + dead + "-0", "sunavella-storage.json.tmp-" + dead + "-17",
        "sunavella-storage.json.tmp-" + alive + "-3", "sunavella-storage.json.tmp-" + own + "-1",
        std::string("sunavella-storage.json.tmp-notes"), "other.json.tmp-" + dead + "-0"})
    write_file(dir.file(name), "{\"half");
  Store store = Store::load(path);
  EXPECT_EQ(store.get("volume"), "0.5");
  // Sorted as names_in sorts: the process ids may differ in their number of digits.
  std::vector<std::string> kept{"other.json.tmp-" + dead + "-0", "sunavella-storage.json",
                                "sunavella-storage.json.tmp-" + alive + "-3",
                                "sunavella-storage.json.tmp-" + own + "-1", "sunavella-storage.json.tmp-notes"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
}

// --- Changes and writes -----------------------------------------------------------

TEST(StoreWrite, SetOnEmptyStoreWritesTheSingleEntryFile) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store = Store::load(path);
  // No explicit save follows: set has written the file by the time it returns, which the next line
  // relies on.
  store.set("a", "1");
  EXPECT_EQ(read_file(path), "{\n  \"a\": \"1\"\n}");
  EXPECT_EQ(store.get("a"), "1");
}

TEST(StoreWrite, SetReplacesAndEveryChangeRewritesTheWholeFile) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store(path);
  store.set("theme", "dark");
  store.set("volume", "0.5");
  store.set("theme", "light");
  // With two entries the order in the file is arbitrary, so the parsed content is compared. After
  // the removal one entry is left and the exact text can be checked.
  EXPECT_EQ(parse_store(*read_file(path)), (StoreMap{{"theme", "light"}, {"volume", "0.5"}}));
  store.remove("volume");
  EXPECT_EQ(read_file(path), "{\n  \"theme\": \"light\"\n}");
  EXPECT_EQ(store.get("volume"), std::nullopt);
  // Only the store file is left in the directory: no temporary files.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sunavella-storage.json"});
}

TEST(StoreWrite, RemovingAnAbsentKeyStillWritesTheFile) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store = Store::load(path);
  store.remove("never-set");
  EXPECT_EQ(read_file(path), "{}");

  // Also when the file on disk differs from memory: it is rewritten from memory.
  write_file(path, "{\"stale\": \"x\"}");
  // The key is absent from memory, yet the write still happens. The stale entry disappears because
  // the file is never merged back in.
  store.remove("never-set");
  EXPECT_EQ(read_file(path), "{}");
}

TEST(StoreWrite, DiscardedFileIsReplacedByTheFirstChange) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  // The number makes the whole file invalid, so the valid theme entry is lost too and must not
  // reappear after the next write.
  write_file(path, "{\"theme\": \"dark\", \"volume\": 0.8}");
  Store store = Store::load(path);
  EXPECT_EQ(store.get("theme"), std::nullopt);
  store.set("muted", "true");
  EXPECT_EQ(read_file(path), "{\n  \"muted\": \"true\"\n}");
}

TEST(StoreWrite, UnusualTextSurvivesAWriteAndARestart) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  const std::string key = "k\"\\\n\xc3\xa9";
  const std::string value = "v\"\\\n\xe0\xb8\x98\xe2\x80\xa8";
  {
    Store store = Store::load(path);
    store.set(key, value);
    store.set("", "");
  }
  // The first store is gone by now, so these values can only come from the file, as after a
  // restart.
  Store again = Store::load(path);
  EXPECT_EQ(again.get(key), value);
  // An empty value under an empty key is a real entry and has to differ from nullopt, the answer
  // for an absent key.
  EXPECT_EQ(again.get(""), "");
  EXPECT_EQ(again.entries().size(), 2u);
}

// One way to make a write fail. The function pointer accepts lambdas without captures, and an
// empty path from it means that the obstacle has no effect for this user, so the test is skipped.
struct UnwritableCase {
  const char* name;
  // Prepares `dir` so that writing the returned path fails.
  std::string (*prepare)(const TempDir& dir);
};

class StoreUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

// A write that cannot land (a full disk, a folder that takes no file) is a
// failure the caller hears of, and the change is undone: memory keeps what
// the file holds, so nothing is promised that the next start would not find,
// and the old file stays whole.
TEST_P(StoreUnwritable, AFailedWriteIsReportedAndUndoneAndTheFileStaysWhole) {
  const TempDir dir;
  const std::string path = GetParam().prepare(dir);
  if (path.empty()) GTEST_SKIP() << "permissions do not bind this user";
  const fs::path parent = fs::path(path).parent_path();
  const auto before = read_file(path);
  // Loading still reads what is readable there, and nothing else.
  EXPECT_EQ(Store::load(path).entries(), before ? parse_store(*before).value_or(StoreMap{}) : StoreMap{});
  const auto names_before = fs::is_directory(parent) ? names_in(parent) : std::vector<std::string>{};

  Store store(path, {{"theme", "dark"}, {"volume", "0.5"}});
  EXPECT_NE(persist_store(path, {{"a", "b"}}), std::nullopt);
  const auto failed = [](const std::optional<std::string>& error) { return error && !error->empty(); };
  EXPECT_TRUE(failed(store.set("volume", "0.3")));  // a value replaced
  EXPECT_TRUE(failed(store.set("new", "key")));     // a key added
  EXPECT_TRUE(failed(store.remove("theme")));       // a key removed
  EXPECT_TRUE(
      failed(store.update("theme", [](const std::optional<std::string>& old) { return old.value_or("") + "er"; })));

  EXPECT_EQ(store.entries(), (StoreMap{{"theme", "dark"}, {"volume", "0.5"}}));
  EXPECT_EQ(read_file(path), before);
  if (fs::is_directory(parent)) {
    EXPECT_EQ(names_in(parent), names_before);  // no temp file left
  }
}

INSTANTIATE_TEST_SUITE_P(
    StoreCases, StoreUnwritable,
    ::testing::Values(UnwritableCase{"ReadOnlyDirectory",
                                     [](const TempDir& dir) -> std::string {
                                       const std::string path = dir.file("sunavella-storage.json");
                                       write_file(path, "{\"old\": \"file\"}");
                                       fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
                                       // A privileged user writes regardless of the mode bits.
                                       return ::access(dir.path().c_str(), W_OK) == 0 ? "" : path;
                                     }},
                      UnwritableCase{"ParentIsAFile",
                                     [](const TempDir& dir) {
                                       write_file(dir.file("plain"), "x");
                                       return dir.file("plain") + "/sunavella-storage.json";
                                     }},
                      UnwritableCase{"PathIsADirectory",  // fails at the rename, after the temp file exists
                                     [](const TempDir& dir) {
                                       const std::string path = dir.file("sunavella-storage.json");
                                       fs::create_directory(path);
                                       write_file(path + "/inside", "x");
                                       return path;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The disk fills up in the middle of a write (here a file-size limit stops
// the write after a few bytes, with the system's error as a full disk gives
// it): the write is a failure, memory keeps what the file holds and the file
// is the old one, whole; once there is room again the next change lands.
TEST(StoreWrite, AWriteCutShortByAFullDiskKeepsTheOldFile) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store(path);
  ASSERT_EQ(store.set("sunavella_liked_tracks", "[{\"title\":\"Metta Sutta\"}]"), std::nullopt);
  const auto before = read_file(path);
  ASSERT_TRUE(before);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = before->size() + 16;  // room for a little more than the old file
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failure = store.set("sunavella_liked_tracks", std::string(4096, 'x'));
  const auto kept = store.get("sunavella_liked_tracks");
  const auto on_disk = read_file(path);
  // A remove makes the file smaller and fits: it lands.
  const auto removal = store.remove("sunavella_liked_tracks");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
  EXPECT_EQ(kept, "[{\"title\":\"Metta Sutta\"}]");
  EXPECT_EQ(on_disk, before);
  EXPECT_EQ(removal, std::nullopt);
  EXPECT_EQ(store.get("sunavella_liked_tracks"), std::nullopt);
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sunavella-storage.json"});  // no temporary left
}

TEST(StoreWrite, TextThatIsNotUtf8IsNeverWritten) {
  // Such a file would be discarded whole at the next start; the old file stays.
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store(path);
  EXPECT_EQ(store.set("theme", "dark"), std::nullopt);
  EXPECT_NE(store.set("broken", "\xff"), std::nullopt);
  EXPECT_EQ(store.get("broken"), std::nullopt);
  EXPECT_EQ(read_file(path), "{\n  \"theme\": \"dark\"\n}");
}

TEST(StoreConcurrency, ParallelChangesLeaveTheLastStateOnDisk) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  Store store(path);
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      const std::string own = "thread-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = std::to_string(i) + std::string(512, static_cast<char>('a' + t));
        store.set(own, value);
        store.set("shared", value);
        // A reader never sees a half-made change.
        const auto seen = store.get(own);
        EXPECT_EQ(seen, value);
        if (i % 8 == 0) store.remove("gone-" + own);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto on_disk = parse_store(*read_file(path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, store.entries());
  EXPECT_EQ(on_disk->size(), kThreads + 1u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sunavella-storage.json"});
}

// --- Location --------------------------------------------------------------------

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StorePath, CreatesTheDataDirectoryWithItsParents) {
  const TempDir dir;
  const std::string data_home = (dir.path() / "missing" / "parents").string();
  const ScopedEnv xdg("XDG_DATA_HOME", data_home.c_str());

  std::string error;
  const auto path = store_path(&error);
  ASSERT_TRUE(path) << error;
  const fs::path app_dir = fs::path(data_home) / std::string(kIdentifier);
  EXPECT_EQ(*path, (app_dir / "sunavella-storage.json").string());
  EXPECT_TRUE(fs::is_directory(app_dir));
  EXPECT_FALSE(fs::exists(*path));      // the file only comes with the first change
  EXPECT_EQ(store_path(&error), path);  // an existing directory is fine
}

TEST(StorePath, FailsWithAReasonOnlyWhenItCannotBeResolved) {
  const TempDir dir;
  write_file(dir.file("plain"), "x");
  const std::string under_file = dir.file("plain");
  struct Case {
    const char* xdg;
    const char* home;
  };
  for (const Case c : {Case{nullptr, "relative/home"},  // cannot be resolved
                       Case{"relative", nullptr}}) {
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    std::string error;
    EXPECT_EQ(store_path(&error), std::nullopt) << (c.xdg ? c.xdg : "(unset)");
    EXPECT_FALSE(error.empty());
  }
  // Resolved but impossible to create (a file stands in the way): the path
  // comes back with the reason, and a store there starts empty and stays in memory.
  const ScopedEnv xdg("XDG_DATA_HOME", under_file.c_str());
  std::string error;
  const auto path = store_path(&error);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, under_file + "/" + std::string(kIdentifier) + "/sunavella-storage.json");
  EXPECT_NE(error.find("cannot create " + under_file + "/"), std::string::npos) << error;
  Store store = Store::load(*path);
  EXPECT_NE(store.set("volume", "0.4"), std::nullopt);  // the page is told
  EXPECT_EQ(store.get("volume"), std::nullopt);
  EXPECT_EQ(read_file(under_file), "x");
}

// --- Crash during a write -----------------------------------------------------------
//
// The storm program rewrites a store of several large values in a loop and is
// killed with SIGKILL at random moments. A file rewritten in place (truncate,
// then write) is empty or holds only the first part of the new text while a
// write is under way, so a kill there leaves a file that loading discards
// whole: the strict load below would fail. Writing a fresh file and renaming
// it over the old one means the name always points to a complete write.

constexpr unsigned kStormKeys = 6;
// Six values of 49152 bytes make a file of nearly 300 kB, so a write takes long enough for a
// random kill to land inside it.
constexpr unsigned kStormValueBytes = 48 * 1024;

// Checks that `entries` is the store right after one complete storm write:
// with n the highest write number, every key k<j> holds the latest write
// m <= n with m % kStormKeys == j, and each value is whole.
void expect_state_of_one_write(const StoreMap& entries) {
  ASSERT_FALSE(entries.empty());
  unsigned long long n = 0;
  for (const auto& [key, value] : entries) {
    n = std::max(n, std::strtoull(value.c_str(), nullptr, 10));
  }
  const unsigned long long present = std::min<unsigned long long>(n + 1, kStormKeys);
  EXPECT_EQ(entries.size(), present);
  for (unsigned j = 0; j < present; ++j) {
    const unsigned long long m = n - (n + kStormKeys - j) % kStormKeys;
    const auto found = entries.find("k" + std::to_string(j));
    ASSERT_NE(found, entries.end()) << "k" << j;
    EXPECT_EQ(found->second, std::to_string(m) + ":" + std::string(kStormValueBytes, static_cast<char>('a' + m % 26)))
        << "k" << j << " of write " << n;
  }
}

TEST(StoreCrash, KilledDuringAWriteStormTheFileHoldsACompleteWrite) {
  const TempDir dir;
  const std::string path = dir.file("sunavella-storage.json");
  const std::string tool = SUNAVELLA_TEST_TOOLS "/store_storm";
  const std::string keys = std::to_string(kStormKeys);
  const std::string bytes = std::to_string(kStormValueBytes);
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> delay_us(0, 40000);

  unsigned long long last_n = 0;
  for (int round = 0; round < 8; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(path.c_str()), const_cast<char*>(keys.c_str()),
                    const_cast<char*>(bytes.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0) << tool;

    // Wait for the first complete write, then let the storm run a random while.
    char line[16] = {};
    const ssize_t got = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_GT(got, 0) << "the storm program ended before its first write";
    ASSERT_EQ(std::string(line, 6), "ready\n");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto text = read_file(path);
    ASSERT_TRUE(text);
    const auto entries = parse_store(*text);
    ASSERT_TRUE(entries) << "round " << round << ": the file would be discarded (" << text->size() << " bytes)";
    expect_state_of_one_write(*entries);
    // Each run continues from the file, so the writes only move forward.
    unsigned long long n = 0;
    for (const auto& [key, value] : *entries) n = std::max(n, std::strtoull(value.c_str(), nullptr, 10));
    EXPECT_GE(n, last_n);
    last_n = n;
    EXPECT_EQ(Store::load(path).entries(), *entries);
    // The next start clears what the killed write left.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sunavella-storage.json"});
  }
}

}  // namespace
}  // namespace sunavella
