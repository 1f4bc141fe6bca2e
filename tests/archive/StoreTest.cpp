// The archive's store on both engines: readings kept once, disagreements kept apart, channel states
// kept when they change, concurrent writers losing nothing, and a killed writer leaving a sound file.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <thread>

#include "ArchiveEngines.h"
#include "archive/Location.h"
#include "archive/Schema.h"

namespace velutron::test {
namespace {

using namespace archive;

constexpr int64_t kT0 = 1'764'547'200'000;  // 2025-12-01T00:00:00Z

Reading C(int channel, double value) { return {channel, Unit::Celsius, value, ""}; }
Reading Marker(int channel, const char* status) { return {channel, Unit::Celsius, std::nullopt, status}; }
Reading RH(int channel, double value) { return {channel, Unit::RelativeHumidity, value, ""}; }

struct Batch {
  Source source;
  std::vector<Interval> intervals;
  size_t added, present, conflicts;
};

struct StoreCase {
  const char* name;
  std::vector<Batch> batches;
  // Channel 1 as the archive then returns it, and the conflicts kept.
  std::vector<HistoryPoint> history;
  size_t conflicts;
};

using StoreTest = ArchiveEngineTest;

TEST_P(StoreTest, EachReadingIsKeptOnceAndADisagreementIsKeptApart) {
  const Interval first{kT0, kT0 / 1000 + 3600, {C(1, -18.0625), Marker(2, "T_max"), RH(2, 90.2)}};
  const Interval later{kT0 + 10'000, std::nullopt, {C(1, 21.4375)}};
  const Interval changed{kT0, std::nullopt, {C(1, -18.0), Marker(2, "T_max"), RH(2, 90.2)}};
  const Interval asMarker{kT0 + 10'000, std::nullopt, {Marker(1, "ERROR!")}};
  const std::vector<StoreCase> cases = {
      {"new readings are added at the sensor's full resolution",
       {{Source::Station, {first, later}, 4, 0, 0}},
       {{kT0, -18.0625, ""}, {kT0 + 10'000, 21.4375, ""}},
       0},
      {"the same readings again, from a download, are already present",
       {{Source::Station, {first}, 3, 0, 0}, {Source::Download, {first, later}, 1, 3, 0}},
       {{kT0, -18.0625, ""}, {kT0 + 10'000, 21.4375, ""}},
       0},
      {"a disagreeing value or marker is a conflict and the first one stays",
       {{Source::Download, {first, later}, 4, 0, 0}, {Source::Download, {changed, asMarker}, 0, 2, 2}},
       {{kT0, -18.0625, ""}, {kT0 + 10'000, 21.4375, ""}},
       2},
      {"the same conflict imported twice is kept once",
       {{Source::Download, {first}, 3, 0, 0},
        {Source::Download, {changed}, 0, 2, 1},
        {Source::Download, {changed}, 0, 2, 1}},
       {{kT0, -18.0625, ""}},
       1},
      {"a marker is kept as its text",
       {{Source::Station, {asMarker}, 1, 0, 0}},
       {{kT0 + 10'000, std::nullopt, "ERROR!"}},
       0},
      {"milliseconds are dropped: a time is kept to the second",
       {{Source::Station, {{kT0 + 999, std::nullopt, {C(1, 5.0)}}}, 1, 0, 0}},
       {{kT0, 5.0, ""}},
       0},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string skip;
    location_ = FreshArchive(GetParam(), skip);
    auto a = Open();
    ASSERT_TRUE(a);
    std::string error;
    const auto logger = a->Logger({"Hala B", "Northfield", "SN 7"}, error);
    ASSERT_TRUE(logger) << error;
    for (const Batch& b : c.batches) {
      AddCounts counts;
      ASSERT_TRUE(a->AddIntervals(*logger, b.source, b.intervals, counts, error)) << error;
      EXPECT_EQ(counts.added, b.added);
      EXPECT_EQ(counts.present, b.present);
      EXPECT_EQ(counts.conflicts, b.conflicts);
    }
    std::vector<HistoryPoint> history;
    ASSERT_TRUE(a->History(*logger, 1, kT0, kT0 + 3'600'000, history, error)) << error;
    ASSERT_EQ(history.size(), c.history.size());
    for (size_t i = 0; i < history.size(); ++i) {
      EXPECT_EQ(history[i].utc_ms, c.history[i].utc_ms);
      EXPECT_EQ(history[i].value, c.history[i].value);
      EXPECT_EQ(history[i].status, c.history[i].status);
    }
    std::vector<Conflict> conflicts;
    ASSERT_TRUE(a->Conflicts(*logger, kT0, kT0 + 3'600'000, conflicts, error)) << error;
    EXPECT_EQ(conflicts.size(), c.conflicts);
  }
}

TEST_P(StoreTest, AChannelStateIsStoredOnlyWhenItChanges) {
  auto a = Open();
  std::string error;
  const auto logger = a->Logger({"Hala B", "", ""}, error);
  ASSERT_TRUE(logger);
  const ChannelInfo freezer{1, "Freezer 1", Unit::Celsius, -25.0, -15.0};
  ChannelInfo renamed = freezer;
  renamed.point = "Freezer 2";
  ASSERT_TRUE(a->SetChannels(*logger, kT0, {freezer}, error)) << error;
  ASSERT_TRUE(a->SetChannels(*logger, kT0 + 1000, {freezer}, error)) << error;
  ASSERT_TRUE(a->SetChannels(*logger, kT0 + 2000, {renamed}, error)) << error;
  std::vector<ChannelEntry> channels;
  ASSERT_TRUE(a->Channels(*logger, channels, error)) << error;
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].from_ms, kT0);
  EXPECT_EQ(channels[0].info.high, -15.0);
  EXPECT_EQ(channels[1].from_ms, kT0 + 2000);
  EXPECT_EQ(channels[1].info.point, "Freezer 2");
  // A download's names carry no limits: one that names the channel as it was adds nothing, another is
  // kept beside the station's entries, never in place of one.
  ChannelInfo third = renamed;
  third.point = "Freezer 3";
  ASSERT_TRUE(a->SeenChannels(*logger, kT0 + 3000, {renamed}, error)) << error;
  ASSERT_TRUE(a->SeenChannels(*logger, kT0 + 2000, {freezer}, error)) << error;
  ASSERT_TRUE(a->SeenChannels(*logger, kT0 + 2500, {third}, error)) << error;
  ASSERT_TRUE(a->Channels(*logger, channels, error)) << error;
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[1].info.point, "Freezer 2");
  EXPECT_EQ(channels[1].info.high, -15.0);
  EXPECT_EQ(channels[2].info.point, "Freezer 3");
  EXPECT_TRUE(channels[2].until);
  EXPECT_EQ(channels[2].info.high, std::nullopt);
  // The same logger is found again by its name, and an unknown one is not created by a look-up.
  EXPECT_EQ(a->Logger({"Hala B", "", ""}, error), logger);
  EXPECT_EQ(a->FindLogger("Hala C", error), std::nullopt);
  EXPECT_EQ(error, "");
}

TEST_P(StoreTest, TwoStationsAndAnImportWritingAtOnceLoseNothing) {
  { Open(); }  // the schema exists before the writers race
  constexpr int kIntervals = 200;
  auto writer = [this](const std::string& name, Source source, bool batch) {
    std::string error;
    auto a = archive::OpenPeriodArchive(location_, error);
    ASSERT_TRUE(a) << error;
    const auto logger = a->Logger({name, "", ""}, error);
    ASSERT_TRUE(logger) << error;
    std::vector<Interval> intervals;
    for (int i = 0; i < kIntervals; ++i)
      intervals.push_back({kT0 + i * 10'000, std::nullopt, {C(1, i), C(2, -i)}});
    if (batch) {
      AddCounts counts;
      ASSERT_TRUE(a->AddIntervals(*logger, source, intervals, counts, error)) << error;
    } else {
      for (const Interval& interval : intervals)
        ASSERT_TRUE(a->AddInterval(*logger, source, interval, error)) << error;
    }
  };
  std::thread one(writer, "station 1", Source::Station, false);
  std::thread two(writer, "station 2", Source::Station, false);
  std::thread import(writer, "download", Source::Download, true);
  one.join();
  two.join();
  import.join();
  auto a = Open();
  std::vector<LoggerEntry> loggers;
  std::string error;
  ASSERT_TRUE(a->Loggers(loggers, error)) << error;
  ASSERT_EQ(loggers.size(), 3u);
  for (const LoggerEntry& l : loggers) {
    SCOPED_TRACE(l.id.name);
    size_t count = 0;
    ASSERT_TRUE(a->Period(
        l.key, kT0, kT0 + kIntervals * 10'000, [&](const PeriodPoint&) { ++count; }, error));
    EXPECT_EQ(count, 2u * kIntervals);
  }
}

// A schema version this program never wrote is refused for what it is, however the archive is opened,
// and never taken for a step of the migration.
TEST_P(StoreTest, ASchemaVersionThisProgramDoesNotKnowIsRefusedWithWhatItIs) {
  ASSERT_TRUE(Open());
  const std::string newer = std::to_string(kSchemaVersion + 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-1", R"(not an archive this program knows: schema version "-1")"},
      {"0", R"(not an archive this program knows: schema version "0")"},
      {"abc", R"(not an archive this program knows: schema version "abc")"},
      {"2abc", R"(not an archive this program knows: schema version "2abc")"},
      {"", R"(not an archive this program knows: schema version "")"},
      {"99999999999999999999", R"(not an archive this program knows: schema version "99999999999999999999")"},
      {newer, "the archive was written by a newer version of the program (schema " + newer + ")"},
  };
  std::string error;
  auto db = GetParam() == "sqlite" ? OpenSqlite(location_, error) : OpenPostgres(location_, error);
  ASSERT_TRUE(db) << error;
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(db->Exec("UPDATE meta SET value = $1 WHERE key = 'schema_version'", {value}, error)) << error;
    for (const OpenMode mode : {OpenMode::Create, OpenMode::Existing}) {
      error.clear();
      EXPECT_EQ(OpenPeriodArchive(location_, error, mode), nullptr);
      EXPECT_EQ(error, message);
    }
  }
  std::string kept;
  ASSERT_TRUE(db->Exec(
      "SELECT value FROM meta WHERE key = 'schema_version'", {},
      [&kept](const SqlRow& row) { kept = row.Text(0); }, error));
  EXPECT_EQ(kept, newer);
}

VELUTRON_ON_BOTH_ENGINES(StoreTest);

// What every message and log line shows of an archive's location, and what libpq is given.
TEST(ArchiveLocationTest, APasswordIsHiddenAndTheTimeLimitsAreAddedWhereTheLocationHasNone) {
  const std::pair<std::string, std::string> masked[] = {
      {"postgresql://velutron:secret@db.example:5432/velutron",
       "postgresql://velutron:***@db.example:5432/velutron"},
      {"postgres://velutron:secret@db.example", "postgres://velutron:***@db.example"},
      {"postgresql://velutron:p@ss/w@db.example/velutron", "postgresql://velutron:***@db.example/velutron"},
      {"postgresql://velutron:p@ss@db.example/velutron", "postgresql://velutron:***@db.example/velutron"},
      {"postgresql://:secret@db.example/velutron", "postgresql://:***@db.example/velutron"},
      {"postgresql://velutron@db.example/velutron", "postgresql://velutron@db.example/velutron"},
      {"postgresql:///velutron?host=/run/postgresql&password=secret&sslmode=require",
       "postgresql:///velutron?host=/run/postgresql&password=***&sslmode=require"},
      {"postgresql://u:one@h/db?password=two", "postgresql://u:***@h/db?password=***"},
      {"postgresql://h/db?password=a?password=b&x=1", "postgresql://h/db?password=***&x=1"},
      {"host=db user=velutron password='se cret' dbname=velutron",
       "host=db user=velutron password=*** dbname=velutron"},
      {"host=db password = secret", "host=db password = ***"},
      {"velutron.db", "velutron.db"},
  };
  for (const auto& [location, shown] : masked) {
    SCOPED_TRACE(location);
    EXPECT_EQ(MaskedLocation(location), shown);
  }
  EXPECT_EQ(
      WithoutPasswords(R"(invalid percent-encoded token: "se%zzcret")", "postgresql://u:se%zzcret@h/db"),
      R"(invalid percent-encoded token: "***")");
  EXPECT_EQ(WithoutPasswords("password authentication failed for user \"u\"", "postgresql://u:s%40@h/db"),
            "password authentication failed for user \"u\"");

  const std::pair<std::string, std::string> limited[] = {
      {"postgresql://u@h/db", "postgresql://u@h/db?connect_timeout=10&tcp_user_timeout=10000"},
      {"postgresql://u@h/db?sslmode=require",
       "postgresql://u@h/db?sslmode=require&connect_timeout=10&tcp_user_timeout=10000"},
      {"postgresql://u@h/db?", "postgresql://u@h/db?connect_timeout=10&tcp_user_timeout=10000"},
      {"postgresql://u@h/db?connect_timeout=3",
       "postgresql://u@h/db?connect_timeout=3&tcp_user_timeout=10000"},
      {"postgresql://u:a?b@h/db", "postgresql://u:a?b@h/db?connect_timeout=10&tcp_user_timeout=10000"},
      {"postgresql://u@h/db?tcp_user_timeout=0&connect_timeout=0",
       "postgresql://u@h/db?tcp_user_timeout=0&connect_timeout=0"},
      {"host=h dbname=db", "host=h dbname=db connect_timeout=10 tcp_user_timeout=10000"},
      {"host=h connect_timeout = 5", "host=h connect_timeout = 5 tcp_user_timeout=10000"},
  };
  for (const auto& [location, given] : limited) {
    SCOPED_TRACE(location);
    EXPECT_EQ(WithTimeouts(location), given);
  }
}

// A writer killed at any moment leaves a file that opens, passes the integrity check and holds every
// interval it acknowledged.
TEST(SqliteStoreTest, AWriterKilledMidWriteLeavesASoundFileWithEveryAcknowledgedReading) {
  std::string skip;
  const std::string file = FreshArchive("sqlite", skip);
  int acknowledged[2];
  ASSERT_EQ(pipe(acknowledged), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(acknowledged[0]);
    std::string error;
    auto a = archive::OpenArchive(file, error);
    const auto logger = a ? a->Logger({"killed", "", ""}, error) : std::nullopt;
    for (int i = 0; logger; ++i) {
      if (!a->AddInterval(*logger, Source::Station, {kT0 + i * 1000, std::nullopt, {C(1, i % 100)}}, error))
        break;
      if (write(acknowledged[1], &i, sizeof i) != sizeof i) break;
    }
    _exit(1);
  }
  close(acknowledged[1]);
  int last = -1;
  for (int i; last < 300 && read(acknowledged[0], &i, sizeof i) == sizeof i;) last = i;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(acknowledged[0]);
  ASSERT_EQ(last, 300);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string integrity;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0];
        return 0;
      },
      &integrity, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(integrity, "ok");
  std::string error;
  auto a = archive::OpenPeriodArchive(file, error);
  ASSERT_TRUE(a) << error;
  const auto logger = a->FindLogger("killed", error);
  ASSERT_TRUE(logger);
  std::vector<HistoryPoint> history;
  ASSERT_TRUE(a->History(*logger, 1, kT0, kT0 + 86'400'000, history, error));
  EXPECT_GE(history.size(), 301u);
}

}  // namespace
}  // namespace velutron::test
