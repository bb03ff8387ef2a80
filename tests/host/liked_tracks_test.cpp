/*
 * Tests the way from the stored JSON list of liked tracks to the exported file. The first fixture
 * pins the time zone and covers the pure steps: parsing the list, choosing a format from the file
 * name and writing text or CSV. The second builds on it and runs the whole export command against
 * a fake shell, a stored value held in the fixture and a directory of its own. There a test
 * dispatches the command, finds the recorded save dialog, calls its callback as the listener
 * would, and then looks at both the answer and the file.
 */
#include "page/liked_tracks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "page/commands.h"
#include "fake_shell.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;
using namespace std::string_literals;

// Local time is UTC in these tests, so the times read the same everywhere.
class LikedTracksTest : public ::testing::Test {
 protected:
  // The old TZ is copied before it is overwritten, since the pointer from getenv may not survive
  // setenv. tzset makes the C library take up the new zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // A variable that was not set is removed again, as an empty TZ is not the same as none. The
  // second tzset keeps UTC from leaking into later tests.
  void TearDown() override {
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// 2026-12-16 12:30 and 13:05 UTC.
constexpr std::int64_t kEarlier = 1797424200000;
constexpr std::int64_t kLater = 1797426300000;

TEST_F(LikedTracksTest, ReadsTheStoredListSkippingWhatDoesNotParse) {
  // Seven elements go in and two come out. A wrong type, a missing time or a time given as text
  // drops that element alone, while empty strings for title and artist are valid.
  const std::string stored = json::array({
      {{"title", "Metta Sutta"}, {"artist", "Ajahn Chah"}, {"artUrl", ""}, {"likedAt", kEarlier}},
      "not an entry",
      {{"title", 5}, {"artist", "x"}, {"likedAt", kEarlier}},
      {{"title", "no time"}, {"artist", "x"}},
      {{"title", "time as text"}, {"artist", "x"}, {"likedAt", "1797424200000"}},
      json::array({"Metta Sutta"}),
      {{"title", ""}, {"artist", ""}, {"likedAt", kLater}},
  }).dump();
  const auto tracks = parse_liked_tracks(stored);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].title, "Metta Sutta");
  EXPECT_EQ(tracks[0].liked_at_ms, kEarlier);
  EXPECT_EQ(tracks[1].title, "");  // empty is kept as text
  EXPECT_EQ(tracks[1].liked_at_ms, kLater);

  // When the text as a whole is not a JSON array, the result is an empty list, not an error.
  // "[1,2" also shows that nothing is salvaged from an array cut short.
  for (const char* whole : {"", "{}", "null", "[", "\"[]\"", "[1,2"})
    EXPECT_TRUE(parse_liked_tracks(whole).empty()) << whole;
}

// A lone surrogate, as JSON.stringify writes it, costs only that character.
TEST_F(LikedTracksTest, ALoneSurrogateDoesNotCostTheList) {
  const auto tracks = parse_liked_tracks(
      R"([{"title":"half \ud83d","artist":"a","likedAt":1},{"title":"ok","artist":"b","likedAt":2}])");
  ASSERT_EQ(tracks.size(), 2u);
  // EF BF BD is U+FFFD in UTF-8, standing in for the high surrogate d83d that has no low half
  // after it.
  EXPECT_EQ(tracks[0].title, "half \xEF\xBF\xBD");
  EXPECT_EQ(tracks[1].title, "ok");
}

// Only the end of the name counts, in either case: "liked.csv.txt" is text, and so is "csv"
// without a dot. A bare ".csv" still counts as CSV, although std::filesystem would see no
// extension in it.
TEST_F(LikedTracksTest, FormatByTheChosenName) {
  struct Case {
    const char* path;
    ExportFormat format;
  } cases[] = {
      {"/home/a/liked.csv", ExportFormat::Csv},  {"/home/a/LIKED.CSV", ExportFormat::Csv},
      {"/home/a/liked.txt", ExportFormat::Text}, {"/home/a/liked", ExportFormat::Text},
      {"/home/a/csv", ExportFormat::Text},       {"/home/a/liked.csv.txt", ExportFormat::Text},
      {".csv", ExportFormat::Csv},
  };
  for (const auto& c : cases) EXPECT_EQ(export_format_for(c.path), c.format) << c.path;
}

TEST_F(LikedTracksTest, TextIsOneLinePerTrackNewestFirst) {
  // Given oldest first, so the expected order shows that the formatter sorts and does not just
  // keep the input order.
  const std::vector<LikedTrack> tracks{{"Metta Sutta", "Ajahn Chah", kEarlier},
                                       {"Evening Chant", "Sangha", kLater}};
  EXPECT_EQ(format_liked_tracks(tracks, ExportFormat::Text),
            "2026-12-16 13:05 — Sangha — Evening Chant\n"
            "2026-12-16 12:30 — Ajahn Chah — Metta Sutta\n");
  EXPECT_EQ(format_liked_tracks({}, ExportFormat::Text), "");
}

// What a station may put in a title: each entry stays on its one line, the
// text as it came otherwise.
TEST_F(LikedTracksTest, TextEscapesControlCharactersAndKeepsTheRest) {
  const std::string long_title(10000, 'x');
  // The three times are equal, and the checks below expect such entries in the order they were
  // given. The long title shows that nothing is cut off.
  const std::vector<LikedTrack> tracks{
      {"two\nlines\r\tand\x07 bell", "<b>Artist</b> & co", kEarlier},
      {long_title, "C1\xC2\x85here", kEarlier},
      {"", "", kEarlier},
  };
  const std::string text = format_liked_tracks(tracks, ExportFormat::Text);
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "2026-12-16 12:30 — <b>Artist</b> & co — two\\u000Alines\\u000D\\u0009and\\u0007 bell");
  // The bytes C2 85 are U+0085, a control character outside ASCII, so escaping has to work on code
  // points and not on single bytes.
  EXPECT_EQ(got[1], "2026-12-16 12:30 — C1\\u0085here — " + long_title);
  EXPECT_EQ(got[2], "2026-12-16 12:30 —  — ");
}

TEST_F(LikedTracksTest, CsvQuotesAsRfc4180Says) {
  const std::vector<LikedTrack> tracks{
      {"Plain", "Sangha", kLater},
      {"Say \"Om\", twice", "A, B", kEarlier},
      {"line\nbreak", "bell\x07", kEarlier - 60000},
  };
  // Fields are quoted only when they hold a comma, a quote or a line break, and inner quotes are
  // doubled. Unlike in the text format, the line break stays as it is, since the quotes keep it
  // inside the field; the bell is still escaped. 60000 ms before 12:30 gives 12:29.
  EXPECT_EQ(format_liked_tracks(tracks, ExportFormat::Csv),
            "Liked,Artist,Title\r\n"
            "2026-12-16 13:05,Sangha,Plain\r\n"
            "2026-12-16 12:30,\"A, B\",\"Say \"\"Om\"\", twice\"\r\n"
            "2026-12-16 12:29,bell\\u0007,\"line\nbreak\"\r\n");
  // The header is written even without tracks, whereas the text format gives an empty string.
  EXPECT_EQ(format_liked_tracks({}, ExportFormat::Csv), "Liked,Artist,Title\r\n");
}

TEST_F(LikedTracksTest, BrokenUtf8IsWrittenAsReplacementCharacters) {
  const std::string text = format_liked_tracks({{"bad\xFF", "ok", kEarlier}}, ExportFormat::Text);
  EXPECT_EQ(text, "2026-12-16 12:30 — ok — bad\xEF\xBF\xBD\n");
}

// The command: the main window's save dialog, then the list stored when the
// listener has chosen, written in the format the name asks for.
class ExportCommandTest : public LikedTracksTest {
 protected:
  void SetUp() override {
    LikedTracksTest::SetUp();
    // Process id and test name keep tests that run at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() /
          ("liked-export-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    LikedTracksTest::TearDown();
  }

  // The answer may come long after this returns, so the callback shares ownership of the holder.
  // The inner optional stays empty until the command has answered.
  std::shared_ptr<std::optional<Answer>> export_now() {
    auto answer = std::make_shared<std::optional<Answer>>();
    dispatcher.dispatch("export_liked_tracks", json::object(), [answer](Answer a) { *answer = std::move(a); });
    return answer;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir;
  FakeShell shell;
  std::optional<std::string> stored;
  CommandDispatcher dispatcher{shell, CommandServices{
      [this](std::string_view k) -> std::optional<std::string> {
        // Reads the member at the time of the call, so a test can change the stored list between
        // opening the dialog and choosing a name.
        return k == kLikedTracksKey ? stored : std::nullopt;
      },
      [](std::string, std::string) {}, [](std::string_view) {}, [](std::string, Reply) {}, "linux"}};
};

TEST_F(ExportCommandTest, WritesWhatIsLikedWhenTheListenerHasChosen) {
  stored = R"([{"title":"Old","artist":"A","likedAt":1797424200000}])";
  auto answer = export_now();
  ASSERT_EQ(shell.save_dialogs.size(), 1u);
  EXPECT_EQ(shell.save_dialogs[0].parent, "main");
  EXPECT_EQ(shell.save_dialogs[0].suggested_name, kLikedExportName);
  EXPECT_FALSE(*answer);  // waits for the listener

  // Changed while the dialog is open: the file must hold "New, too", which proves that the list is
  // read on choosing and not on asking.
  stored = R"([{"title":"Old","artist":"A","likedAt":1797424200000},)"
           R"({"title":"New, too","artist":"B","likedAt":1797426300000}])";
  const auto path = dir / "liked.csv";
  shell.save_dialogs[0].chosen(path.string());
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->error, std::nullopt);
  EXPECT_EQ((*answer)->value, path.string());
  EXPECT_EQ(read(path), "Liked,Artist,Title\r\n2026-12-16 13:05,B,\"New, too\"\r\n2026-12-16 12:30,A,Old\r\n");
}

TEST_F(ExportCommandTest, CancelWritesNothingAndAnswersNull) {
  stored = R"([{"title":"Old","artist":"A","likedAt":1}])";
  auto answer = export_now();
  // No path stands for a cancelled dialog. It is answered with a null value and no error, so the
  // page can tell it from a failed write.
  shell.save_dialogs.at(0).chosen(std::nullopt);
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->error, std::nullopt);
  EXPECT_EQ((*answer)->value, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ExportCommandTest, NothingStoredWritesAnEmptyListAndAFailedWriteAnswersWhy) {
  auto answer = export_now();
  shell.save_dialogs.at(0).chosen((dir / "liked.txt").string());
  ASSERT_TRUE(*answer);
  EXPECT_EQ(read(dir / "liked.txt"), "");

  // A regular file used as a parent directory makes the write fail for every user, even one whom
  // permissions do not bind.
  const auto file_in_the_way = dir / "file";
  std::ofstream(file_in_the_way) << "x";
  answer = export_now();
  shell.save_dialogs.at(1).chosen((file_in_the_way / "liked.txt").string());
  ASSERT_TRUE(*answer);
  ASSERT_TRUE((*answer)->error);
  EXPECT_FALSE((*answer)->error->empty());
}

}  // namespace
}  // namespace sunavella
