#include "page/liked_tracks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "fake_shell.h"
#include "page/commands.h"
#include "page/store.h"

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;
using namespace std::string_literals;

// Local time is UTC in these tests, so the times read the same everywhere.
class LikedTracksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// 2026-12-16 12:30 and 13:05 UTC.
constexpr std::int64_t kEarlier = 1797424200000;
constexpr std::int64_t kLater = 1797426300000;

TEST_F(LikedTracksTest, ReadsTheStoredListSkippingWhatDoesNotParse) {
  const std::string stored =
      json::array({
                      {{"title", "Metta Sutta"}, {"artist", "Ajahn Chah"}, {"artUrl", ""}, {"likedAt", kEarlier}},
                      "not an entry",
                      {{"title", 5}, {"artist", "x"}, {"likedAt", kEarlier}},
                      {{"title", "no time"}, {"artist", "x"}},
                      {{"title", "time as text"}, {"artist", "x"}, {"likedAt", "1797424200000"}},
                      json::array({"Metta Sutta"}),
                      {{"title", ""}, {"artist", ""}, {"likedAt", kLater}},
                  })
          .dump();
  const auto tracks = parse_liked_tracks(stored);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].title, "Metta Sutta");
  EXPECT_EQ(tracks[0].liked_at_ms, kEarlier);
  EXPECT_EQ(tracks[1].title, "");  // empty is kept as text
  EXPECT_EQ(tracks[1].liked_at_ms, kLater);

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

TEST_F(LikedTracksTest, FormatByTheChosenName) {
  struct Case {
    const char* path;
    ExportFormat format;
  } cases[] = {
      {"/home/a/liked.csv", ExportFormat::Csv},
      {"/home/a/LIKED.CSV", ExportFormat::Csv},
      {"/home/a/liked.txt", ExportFormat::Text},
      {"/home/a/liked", ExportFormat::Text},
      {"/home/a/csv", ExportFormat::Text},
      {"/home/a/liked.csv.txt", ExportFormat::Text},
      {".csv", ExportFormat::Csv},
  };
  for (const auto& c : cases) EXPECT_EQ(export_format_for(c.path), c.format) << c.path;
}

TEST_F(LikedTracksTest, TextIsOneLinePerTrackNewestFirst) {
  const std::vector<LikedTrack> tracks{{"Metta Sutta", "Ajahn Chah", kEarlier}, {"Evening Chant", "Sangha", kLater}};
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

// A title from the station's feed must never run in a spreadsheet: a cell a
// spreadsheet would read as a formula starts with an apostrophe, and the
// quoting stays as RFC 4180 wants it. The text export keeps the title as it is.
TEST_F(LikedTracksTest, CsvCellsThatWouldRunAsFormulasAreMadeText) {
  const struct {
    const char* title;
    const char* cell;
  } cases[] = {
      {"=HYPERLINK(\"http://x.test/\",\"Listen\")", "\"'=HYPERLINK(\"\"http://x.test/\"\",\"\"Listen\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1:A2)", "'@SUM(A1:A2)"},
      {"\tTabbed", "'\\u0009Tabbed"},
      {"\rReturn", "\"'\rReturn\""},
      {"=1,2", "\"'=1,2\""},
      // Only the first character counts; the rest pass as before.
      {"Metta = Love", "Metta = Love"},
      {" =not first", " =not first"},
      {"'quoted already", "'quoted already"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string csv = format_liked_tracks({{c.title, c.title, kEarlier}}, ExportFormat::Csv);
    EXPECT_EQ(csv, "Liked,Artist,Title\r\n2026-12-16 12:30," + std::string(c.cell) + "," + c.cell + "\r\n") << c.title;
  }
  EXPECT_EQ(format_liked_tracks({{"=1+1", "@someone", kEarlier}}, ExportFormat::Text),
            "2026-12-16 12:30 — @someone — =1+1\n");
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
    dir = std::filesystem::temp_directory_path() / ("liked-export-" + std::to_string(::getpid()) + "-" +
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
  CommandDispatcher dispatcher{shell,
                               CommandServices{[this](std::string_view k) -> std::optional<std::string> {
                                                 return k == kLikedTracksKey ? stored : std::nullopt;
                                               },
                                               [](const std::string&, const std::string&) {}, [](std::string_view) {},
                                               [](const std::string&, const Reply&) {}, "linux"}};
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

namespace sunavella {
namespace {

using nlohmann::json;
using testing::FakeShell;

std::vector<std::pair<std::string, std::string>> titles_and_artists(const std::string& stored) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : parse_liked_tracks(stored)) out.emplace_back(t.title, t.artist);
  return out;
}

// --- One change at a time -------------------------------------------------------

TEST(LikedTracksChange, AddKeepsWhatIsStoredAndOneEntryPerTrack) {
  const std::optional<std::string> stored =
      R"([{"title":"Metta Sutta","artist":"Ajahn Chah","artUrl":"http://x.test/a.jpg","likedAt":1},)"
      R"({"title":"Metta Sutta","artist":"Ajahn Chah","artUrl":"","likedAt":5},)"
      R"("not an entry",{"title":"Dana","artist":"Sangha","likedAt":2,"extra":true}])";
  const std::string added = liked_tracks_add(stored, {"Refuge", "Chanting", 3, "http://x.test/r.jpg"});
  // The stored format stays as it was: a list of these four members, oldest first.
  EXPECT_EQ(added, R"([{"title":"Metta Sutta","artist":"Ajahn Chah","artUrl":"http://x.test/a.jpg","likedAt":1},)"
                   R"({"title":"Dana","artist":"Sangha","artUrl":"","likedAt":2},)"
                   R"({"title":"Refuge","artist":"Chanting","artUrl":"http://x.test/r.jpg","likedAt":3}])");
  // A track liked already keeps its one entry and its first time.
  EXPECT_EQ(liked_tracks_add(added, {"Dana", "Sangha", 9, ""}), added);
  // Same title, another artist: another track.
  EXPECT_EQ(titles_and_artists(liked_tracks_add(added, {"Dana", "Other", 9, ""})).back(), std::pair("Dana"s, "Other"s));
  // Nothing stored, or a value that is not a list: the list starts with this like.
  for (const std::optional<std::string>& nothing :
       {std::optional<std::string>(), std::optional("{}"s), std::optional("[oops"s)})
    EXPECT_EQ(liked_tracks_add(nothing, {"T", "A", 7, ""}), R"([{"title":"T","artist":"A","artUrl":"","likedAt":7}])");
}

TEST(LikedTracksChange, RemoveTakesEveryEntryOfTheTrackOnly) {
  const std::optional<std::string> stored =
      R"([{"title":"A","artist":"X","likedAt":1},{"title":"B","artist":"X","likedAt":2},)"
      R"({"title":"A","artist":"X","likedAt":3},{"title":"A","artist":"Y","likedAt":4}])";
  EXPECT_EQ(titles_and_artists(liked_tracks_remove(stored, "A", "X")),
            (std::vector<std::pair<std::string, std::string>>{{"B", "X"}, {"A", "Y"}}));
  EXPECT_EQ(liked_tracks_remove(std::nullopt, "A", "X"), "[]");
  EXPECT_EQ(titles_and_artists(liked_tracks_remove(stored, "a", "X")).size(), 3u);  // exact text
}

TEST(LikedTracksChange, TheOldestGoBeyondTheLimit) {
  std::optional<std::string> stored;
  for (std::size_t i = 0; i < kLikedTracksLimit + 2; ++i)
    stored = liked_tracks_add(stored, {"t" + std::to_string(i), "a", static_cast<std::int64_t>(i), ""});
  const auto tracks = parse_liked_tracks(*stored);
  ASSERT_EQ(tracks.size(), kLikedTracksLimit);
  EXPECT_EQ(tracks.front().title, "t2");
  EXPECT_EQ(tracks.back().title, "t" + std::to_string(kLikedTracksLimit + 1));
}

// --- The commands, from two windows ----------------------------------------------

// Two windows' pages as the host sees them: each sends its commands and shows
// the list of the highest revision it was told of, by answer or by event.
class LikedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("liked-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_unique<Store>((dir / "sunavella-storage.json").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  struct Page {
    std::optional<std::uint64_t> revision;  // none shown yet
    json tracks = json::array();
    void show(const json& message) {
      if (revision && message.at("revision").get<std::uint64_t>() <= *revision) return;
      revision = message.at("revision").get<std::uint64_t>();
      tracks = message.at("tracks");
    }
  };

  Answer call(const std::string& name, const json& args) {
    std::optional<Answer> answer;
    dispatcher.dispatch(name, args, [&](Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer) << name;
    return answer ? *answer : Answer::failure("no answer");
  }
  // Delivers the events emitted so far to both pages.
  void deliver() {
    for (const auto& [event, payload] : shell.emitted) {
      ASSERT_EQ(event, kLikedTracksEvent);
      ASSERT_TRUE(payload);
      for (Page* p : {&main, &mini}) p->show(json::parse(*payload));
    }
    shell.emitted.clear();
  }
  static json like(const std::string& title, std::int64_t at) {
    return {{"title", title}, {"artist", "Sangha"}, {"artUrl", ""}, {"likedAt", std::to_string(at)}};
  }
  static std::vector<std::string> titles(const json& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.at("title"));
    return out;
  }

  std::filesystem::path dir;
  FakeShell shell;
  std::unique_ptr<Store> store;
  CommandDispatcher dispatcher{
      shell, [this] {
        CommandServices s{[this](std::string_view k) { return store->get(k); },
                          [this](const std::string& k, std::string v) { return store->set(k, std::move(v)); },
                          [this](std::string_view k) { return store->remove(k); },
                          [](const std::string&, const Reply&) {}, "linux"};
        s.store_update = [this](std::string_view k, const StoreEdit& edit) { return store->update(k, edit); };
        return s;
      }()};
  Page main, mini;
};

// Likes and removals from both windows at nearly the same moment, answers and
// events arriving late and out of order: no like is lost, both windows end
// on the stored list, and a restart reads it.
TEST_F(LikedCommandsTest, InterleavedChangesFromTwoWindowsLoseNothing) {
  store->set("sunavella_liked_tracks", R"([{"title":"Kept from before","artist":"Sangha","artUrl":"","likedAt":1}])");
  for (Page* p : {&main, &mini}) {
    const Answer first = call("liked_get", json::object());
    ASSERT_FALSE(first.error);
    p->show(first.value);
  }
  EXPECT_EQ(titles(mini.tracks), std::vector<std::string>{"Kept from before"});

  // Each window acts on the list it shows, which is behind the other's change.
  const Answer a = call("liked_add", like("From main", 10));
  const Answer b = call("liked_add", like("From mini", 11));
  const Answer c = call("liked_remove", {{"title", "Kept from before"}, {"artist", "Sangha"}});
  const Answer d = call("liked_add", like("From main again", 12));
  const Answer e = call("liked_remove", {{"title", "From main"}, {"artist", "Sangha"}});
  const Answer f = call("liked_add", like("From main", 13));
  for (const Answer* x : {&a, &b, &c, &d, &e, &f}) ASSERT_FALSE(x->error) << *x->error;
  // The mini window hears its own answers last, after the events; the main
  // window hears answers before events and one of them twice.
  main.show(a.value), main.show(d.value), main.show(f.value);
  deliver();
  mini.show(b.value), mini.show(c.value);
  main.show(a.value);

  const std::vector<std::string> expected{"From mini", "From main again", "From main"};
  EXPECT_EQ(titles(main.tracks), expected);
  EXPECT_EQ(titles(mini.tracks), expected);
  EXPECT_EQ(titles(json::parse(*store->get("sunavella_liked_tracks"))), expected);
  Store again = Store::load(store->path());
  EXPECT_EQ(titles(json::parse(*again.get("sunavella_liked_tracks"))), expected);
}

// A like that does not reach the file fails to the page that made it, tells
// no window anything, and leaves the stored list as it was.
TEST_F(LikedCommandsTest, AFailedWriteAnswersTheFailureAndChangesNothing) {
  ASSERT_FALSE(call("liked_add", like("Kept", 1)).error);
  deliver();
  const auto before = store->get("sunavella_liked_tracks");
  // The store's folder is replaced by one that takes no file.
  std::filesystem::remove_all(dir);
  std::ofstream(dir) << "a file where the folder was";
  const Answer failed = call("liked_add", like("Lost", 2));
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.error->empty());
  EXPECT_TRUE(call("liked_remove", {{"title", "Kept"}, {"artist", "Sangha"}}).error);
  EXPECT_TRUE(shell.emitted.empty());
  EXPECT_EQ(store->get("sunavella_liked_tracks"), before);
  EXPECT_EQ(titles(main.tracks), std::vector<std::string>{"Kept"});
  std::filesystem::remove(dir);
}

TEST_F(LikedCommandsTest, ALikeTimeMustBeANumber) {
  for (const char* at : {"", "soon", "12abc", "nan", "inf", "1e300"}) {
    json args = like("T", 0);
    args["likedAt"] = at;
    const Answer answer = call("liked_add", args);
    EXPECT_TRUE(answer.error) << at;
  }
  EXPECT_EQ(store->get("sunavella_liked_tracks"), std::nullopt);
  EXPECT_TRUE(shell.emitted.empty());
}

}  // namespace
}  // namespace sunavella
