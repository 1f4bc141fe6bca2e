// velutron-cli archive, end to end on both engines: two overlapping downloads imported, then the
// period exported, reported and verified, exactly as a script reads them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../data/DumpBuilder.h"
#include "ArchiveCli.h"
#include "archive/TimeZone.h"
#include "platform/AtomicFile.h"
#include "support/SimProcess.h"
#include "support/SimSession.h"
#include "support/TestFiles.h"

namespace velutron::test {
namespace {

using archive::GapCause;

uint8_t Bcd(int v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); }

// Hala B on 1 December 2026, local time; channel 1 as given, channel 2 always 21 °C.
std::vector<uint8_t> Day(std::vector<std::pair<int, uint16_t>> minuteAndRaw,
                         std::vector<std::string> points = {"Komora", "Rampa"}) {
  DumpBuilder dump;
  dump.channelByte = 2;
  dump.owner = "Hala B";
  dump.pointNames = std::move(points);
  for (auto [minute, raw] : minuteAndRaw) dump.Record({raw, 1216}, 0x01, 0x12, 26, 0x08, Bcd(minute), 0);
  return dump.File();
}

class CliArchiveTest : public ArchiveCliTest {
 protected:
  void SetUp() override {
    ArchiveCliTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteFileAtomically(work.path() / "day1.DAT", Day({{0, 1200}, {10, 1240}, {20, 1280}})));
    ASSERT_TRUE(WriteFileAtomically(work.path() / "day2.DAT", Day({{10, 1241}, {20, 1280}, {30, 0}})));
  }
};

TEST_P(CliArchiveTest, OverlappingDownloadsAreImportedOnceThenExportedReportedAndVerified) {
  const std::string period[] = {"--from", "2026-12-01", "--to", "2026-12-02", "--tz", "Europe/Warsaw"};
  auto with = [&period](std::vector<std::string> args) {
    args.insert(args.end(), std::begin(period), std::end(period));
    return args;
  };
  CommandResult r = Cli({"--json", "archive", "import", "day1.DAT", "day2.DAT", "--tz", "Europe/Warsaw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"type":"import","file":"day1.DAT","logger":"Hala B","added":6,"present":0,"conflicts":0,)"
            R"("undated":0,"dst_gap":0,"dst_fold":0,"zone":"Europe/Warsaw",)"
            R"("offsets":[{"offset":"+01:00","from":"2026-12-01T08:00:00+01:00"}],"offset_given":false,)"
            R"("conflicts_from":null,"conflicts_to":null,"conflict_channels":[]})"
            "\n"
            R"({"type":"import","file":"day2.DAT","logger":"Hala B","added":2,"present":3,"conflicts":1,)"
            R"("undated":0,"dst_gap":0,"dst_fold":0,"zone":"Europe/Warsaw",)"
            R"("offsets":[{"offset":"+01:00","from":"2026-12-01T08:10:00+01:00"}],"offset_given":false,)"
            R"("conflicts_from":"2026-12-01T08:10:00+01:00","conflicts_to":"2026-12-01T08:10:00+01:00",)"
            R"("conflict_channels":[1]})"
            "\n"
            R"({"type":"result","outcome":"completed"})"
            "\n");
  EXPECT_EQ(r.err,
            "day2.DAT: 1 reading in conflict, 2026-12-01T08:10:00+01:00 .. 2026-12-01T08:10:00+01:00, "
            "channel 1\n");

  r = Cli(with({"archive", "export", "--format", "csv"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "time,ch1_C,ch2_C,status\n"
            "2026-12-01T08:00:00+01:00,20.0,21.0,\n"
            "2026-12-01T08:10:00+01:00,22.5,21.0,\n"
            "2026-12-01T08:20:00+01:00,25.0,21.0,\n"
            "2026-12-01T08:30:00+01:00,,21.0,ch1_C=T_min\n");

  r = Cli(with({"archive", "export", "--format", "json", "--channel", "1", "--out", "period.json"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto bytes = ReadWholeFile(work.path() / "period.json");
  ASSERT_TRUE(bytes);
  const auto exported = nlohmann::json::parse(bytes->begin(), bytes->end());
  EXPECT_EQ(exported["channels"].dump(), R"([{"channel":1,"name":"Komora","unit":"°C"}])");
  ASSERT_EQ(exported["records"].size(), 4u);
  EXPECT_EQ(exported["records"][3].dump(),
            R"({"readings":[{"channel":1,"status":"T_min","unit":"°C","value":null}],)"
            R"("time":"2026-12-01T08:30:00+01:00"})");

  // Humidity limits leave a temperature channel alone.
  r = Cli(with({"--json", "archive", "report", "--channel", "1", "--high", "22.5", "--high-rh", "10"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string stats = r.out.substr(0, r.out.find('\n'));
  auto j = nlohmann::ordered_json::parse(stats);
  EXPECT_NEAR(j["mkt"].get<double>(), 22.722660044794964, 1e-9);
  j.erase("mkt");
  EXPECT_EQ(j.dump(),
            R"({"type":"stats","logger":"Hala B","channel":1,"point":"Komora","unit":"°C",)"
            R"("from":"2026-12-01T00:00:00+01:00","to":"2026-12-02T00:00:00+01:00","readings":3,"invalid":1,)"
            R"("gap_s":0,"min":20.0,"min_time":"2026-12-01T08:00:00+01:00","max":25.0,)"
            R"("max_time":"2026-12-01T08:20:00+01:00","mean":22.5,"stddev":2.5,"low":null,"high":22.5,)"
            R"("above_s":1200,"below_s":null,"above_share":0.6666666666666666,"below_share":null,)"
            R"("excursions":[{"kind":"high","start":"2026-12-01T08:10:00+01:00",)"
            R"("end":"2026-12-01T08:30:00+01:00","duration_s":1200,"extreme":25.0}],)"
            R"("sha256":"6583ad45a907d763fc8a52c842973607980bf0ae6894245bbddd384e752efd8f","mkt_dh":83.144,)"
            R"("limits":"given","changed_hours":[]})");

  const std::string hash = j["sha256"];
  EXPECT_EQ(Cli(with({"archive", "verify", "--hash", hash, "--channel", "1"})).exitCode, 0);
  r = Cli(with({"archive", "verify", "--hash", hash, "--channel", "2"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "[Error] the readings of that period no longer hash to " + hash + "\n");
}

// A logger's clock runs as it was set: on 29 March it stamps 01:09 … 04:59 every 10 minutes without a jump,
// the hour stamped 03:xx at 9 °C. Read with one offset, that hour is its own and its excursion is
// reported; the zone given at the first import is the logger's from then on.
TEST_P(CliArchiveTest, TheHourAfterTheSpringChangeKeepsItsReadingsAndTheLoggerKeepsItsZone) {
  DumpBuilder dump;
  dump.channelByte = 1;
  dump.owner = "Hala B";
  dump.pointNames = {"Komora"};
  for (int hour = 1; hour <= 4; ++hour) {
    for (int minute = 9; minute < 60; minute += 10)
      dump.Record({static_cast<uint16_t>(hour == 3 ? 1024 : 960)}, 0x29, 0x03, 26, Bcd(hour), Bcd(minute), 0);
  }
  ASSERT_TRUE(WriteFileAtomically(work.path() / "spring.DAT", dump.File()));
  const std::string stored =
      "spring.DAT (Hala B): added 0, already present 24, in conflict 0, "
      "times in a clock change 6, clock ";
  struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  const Step steps[] = {
      {{"--tz", "Europe/Warsaw"},
       0,
       "spring.DAT (Hala B): added 24, already present 0, in conflict 0, times in a clock change 6, "
       "clock Europe/Warsaw +01:00\n"},
      {{}, 0, stored + "Europe/Warsaw +01:00\n"},
      {{"--tz", "America/New_York"},
       1,
       "[Error] spring.DAT: the clock of Hala B is in Europe/Warsaw (stored at its first import), not "
       "America/New_York: leave out --tz, add --new-zone to read the file in America/New_York and store that "
       "zone from now on, or give --offset ±HH:MM for this file alone\n"},
      {{"--tz", "Poland"}, 0, stored + "Poland +01:00\n"},  // the stored zone under another name
      {{"--tz", "America/New_York", "--offset", "+01:00"},
       0,
       "spring.DAT (Hala B): added 0, already present 24, in conflict 0, clock America/New_York +01:00 "
       "(--offset)\n"},
      {{"--tz", "Europe/Berlin", "--new-zone"}, 0, stored + "Europe/Berlin +01:00\n"},
      {{}, 0, stored + "Europe/Berlin +01:00\n"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = {"archive", "import", "spring.DAT"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const CommandResult r = Cli(args);
    EXPECT_EQ(r.exitCode, step.exitCode) << r.err;
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, "");
  }

  const CommandResult r = Cli({"--json", "archive", "report", "--from", "2026-03-29", "--to", "2026-03-30",
                               "--tz", "Europe/Warsaw", "--high", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::ordered_json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(j["readings"], 24);
  EXPECT_EQ(j["gap_s"], 0);
  EXPECT_EQ(j["above_s"], 3600);
  EXPECT_EQ(j["excursions"].dump(),
            R"([{"kind":"high","start":"2026-03-29T04:09:00+02:00","end":"2026-03-29T05:09:00+02:00",)"
            R"("duration_s":3600,"extreme":9.0}])");

  // A logger new to the archive takes the machine's zone without --tz.
  const CommandResult spare = Cli({"archive", "import", "spring.DAT", "--logger", "Zapas"});
  EXPECT_EQ(spare.exitCode, 0) << spare.err;
  EXPECT_NE(spare.out.find(", clock " + archive::MachineZoneName() + " "), std::string::npos) << spare.out;
  EXPECT_EQ(Cli({"archive", "import", "spring.DAT", "--logger", "Zapas"})
                .out.find("spring.DAT (Zapas): added 0, already present 24, in conflict 0"),
            0u);
}

// A CSV reader takes the first line as the header: the texts come before it only when asked for.
TEST_P(CliArchiveTest, ThePeriodCsvIsHeaderAndRowsForAnyReaderWithItsTextsOnlyWhenAsked) {
  ASSERT_EQ(Cli({"archive", "import", "day2.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  for (const char* texts : {"", "--texts"}) {
    std::vector<std::string> args = {"archive",  "export",     "--from", "2026-12-01",
                                     "--to",     "2026-12-02", "--tz",   "Europe/Warsaw",
                                     "--format", "csv",        "--out",  *texts ? "texts.csv" : "plain.csv"};
    if (*texts) args.push_back(texts);
    const CommandResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  const std::string rows =
      "time,ch1_C,ch2_C,status\n"
      "2026-12-01T08:10:00+01:00,22.5625,21.0,\n"
      "2026-12-01T08:20:00+01:00,25.0,21.0,\n"
      "2026-12-01T08:30:00+01:00,,21.0,ch1_C=T_min\n";
  const auto plain = ReadWholeFile(work.path() / "plain.csv");
  const auto texts = ReadWholeFile(work.path() / "texts.csv");
  ASSERT_TRUE(plain && texts);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), rows);
  EXPECT_EQ(std::string(texts->begin(), texts->end()),
            "# logger: Hala B\n"
            "# owner: Hala B\n"
            "# from: 2026-12-01T00:00:00+01:00\n"
            "# to: 2026-12-02T00:00:00+01:00\n"
            "# time zone: Europe/Warsaw\n"
            "# ch1: Komora\n"
            "# ch2: Rampa\n" +
                rows);

  Command read;
  read.argv = {"/usr/bin/python3", "-c",
               "import csv\n"
               "for row in csv.DictReader(open('plain.csv', newline='', encoding='utf-8')):\n"
               "  print(row)\n"};
  read.workDir = work.path().string();
  const CommandResult r = RunCommand(read);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{'time': '2026-12-01T08:10:00+01:00', 'ch1_C': '22.5625', 'ch2_C': '21.0', 'status': ''}\n"
            "{'time': '2026-12-01T08:20:00+01:00', 'ch1_C': '25.0', 'ch2_C': '21.0', 'status': ''}\n"
            "{'time': '2026-12-01T08:30:00+01:00', 'ch1_C': '', 'ch2_C': '21.0', 'status': 'ch1_C=T_min'}\n");
}

// Two downloads of one memory, channel 2 renamed between them, imported in the order A1, A2, A1: the
// list, the report and the export each give the name that stood at the time.
TEST_P(CliArchiveTest, ARenamedPointKeepsEachNameForTheTimeItStood) {
  ASSERT_TRUE(WriteFileAtomically(work.path() / "renamed.DAT",
                                  Day({{0, 1200}, {10, 1240}, {20, 1280}, {30, 1290}, {40, 1300}}, {"Komora",
                                                                                                    "Wej\x9C"
                                                                                                    "cie"})));
  for (const char* file : {"day1.DAT", "renamed.DAT", "day1.DAT"})
    ASSERT_EQ(Cli({"archive", "import", file, "--tz", "Europe/Warsaw"}).exitCode, 0);
  CommandResult r = Cli({"archive", "list", "--tz", "Europe/Warsaw"});
  EXPECT_EQ(r.out,
            "Hala B: 2026-12-01T08:00:00+01:00 .. 2026-12-01T08:40:00+01:00\n"
            "  ch1 °C \"Komora\" from 2026-12-01T08:00:00+01:00\n"
            "  ch2 °C \"Rampa\" from 2026-12-01T08:00:00+01:00\n"
            "  ch2 °C \"Wejście\" from 2026-12-01T08:20:01+01:00\n");
  const std::vector<std::string> day = {"--from",    "2026-12-01", "--to", "2026-12-02",
                                        "--channel", "2",          "--tz", "Europe/Warsaw"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  r = Cli(with({"archive", "report"}, day));
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "ch2 \"Wejście\" (before 2026-12-01T08:20:01+01:00: \"Rampa\"): readings 5, invalid 0, gaps 0 s");
  r = Cli(with({"--json", "archive", "report"}, day));
  EXPECT_NE(r.out.find(R"("point":"Wejście","points":[{"point":"Rampa","from":"2026-12-01T00:00:00+01:00"},)"
                       R"({"point":"Wejście","from":"2026-12-01T08:20:01+01:00"}],"unit")"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(Cli(with({"archive", "report", "--pdf", "renamed.pdf"}, day)).exitCode, 0);
  const CommandResult pdf =
      RunCommand({"/usr/bin/pdftotext", "-layout", (work.path() / "renamed.pdf").string(), "-"});
  EXPECT_NE(pdf.out.find("Nazwy punktów zmienione w okresie:\n"
                         "2. Wejście [°C] (przed 2026-12-01 08:20:01: „Rampa”)\n"),
            std::string::npos)
      << pdf.out;
  // The morning before the rename knows one name; so do its export's texts.
  r = Cli({"--json", "archive", "report", "--from", "2026-12-01", "--to", "2026-12-01T08:15", "--channel",
           "2", "--tz", "Europe/Warsaw"});
  EXPECT_NE(r.out.find(R"("point":"Rampa","unit")"), std::string::npos) << r.out;
  r = Cli({"archive", "export", "--from", "2026-12-01T08:30", "--to", "2026-12-02", "--tz", "Europe/Warsaw",
           "--format", "csv", "--texts"});
  EXPECT_NE(r.out.find("# ch2: Wejście\n"), std::string::npos) << r.out;
}

// The period as the workbook `export` writes of a database, read back with openpyxl: real date-times
// in the zone, numbers, a marker as an empty cell and its status, and the logger's texts on "Opis".
TEST_P(CliArchiveTest, ThePeriodsWorkbookHasTheSheetsOfADatabasesWorkbook) {
  ASSERT_EQ(Cli({"archive", "import", "day1.DAT", "day2.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  CommandResult r = Cli({"archive", "export", "--from", "2026-12-01T08:10", "--to", "2026-12-02", "--tz",
                         "Europe/Warsaw", "--format", "xlsx", "--out", "period.xlsx"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  Command read;
  read.argv = {"/usr/bin/python3", "-c", R"(
import openpyxl
book = openpyxl.load_workbook('period.xlsx')
for sheet in book:
  print(sheet.title, sheet.freeze_panes)
  for row in sheet.iter_rows(values_only=True):
    print(list(row))
)"};
  read.workDir = work.path().string();
  r = RunCommand(read);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Pomiary A2\n"
            "['Nr', 'Czas (Europe/Warsaw)', 'Przełączanie [°C]', 'Kanał 1 [°C]', 'Kanał 2 [°C]', 'ON/OFF', "
            "'Status']\n"
            "[1, datetime.datetime(2026, 12, 1, 8, 10), None, 22.5, 21, None, None]\n"
            "[2, datetime.datetime(2026, 12, 1, 8, 20), None, 25, 21, None, None]\n"
            "[3, datetime.datetime(2026, 12, 1, 8, 30), None, None, 21, None, 'ch1_C=T_min']\n"
            "Opis A2\n"
            "['Pole', 'Wartość']\n"
            "['Rejestrator', 'Hala B']\n"
            "['Wpis użytkownika', 'Hala B']\n"
            "['Od', '2026-12-01T08:10:00+01:00']\n"
            "['Do', '2026-12-02T00:00:00+01:00']\n"
            "['Strefa czasowa', 'Europe/Warsaw']\n"
            "['Nazwa pkt. pomiaru 1', 'Komora']\n"
            "['Nazwa pkt. pomiaru 2', 'Rampa']\n");
  // Where it cannot be written, nothing is left behind.
  r = Cli({"archive", "export", "--from", "2026-12-01", "--to", "2026-12-02", "--format", "xlsx", "--out",
           "missing/period.xlsx"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "[Uwaga !] Blokada zapisu pliku na dysku !\n");
  EXPECT_FALSE(std::filesystem::exists(work.path() / "missing"));
}

// Records every 5 minutes missing from 08:20 to 08:40 and from 09:00 to 09:20, the station having
// recorded the second stretch itself (and a pause before any reading): each gap is listed once, in
// time order, the one found in the readings named as such; a spacing of exactly twice the usual is none.
TEST_P(CliArchiveTest, TheListShowsTheGapsTheStationRecordedAndThoseTheReadingsShow) {
  DumpBuilder dump;
  dump.channelByte = 1;
  dump.owner = "Hala B";
  dump.pointNames = {"Komora"};
  for (auto [hour, minute] : std::vector<std::pair<int, int>>{
           {8, 0}, {8, 5}, {8, 10}, {8, 15}, {8, 40}, {8, 45}, {8, 50}, {8, 55}, {9, 20}, {9, 25}, {9, 35}})
    dump.Record({1200}, 0x01, 0x12, 26, Bcd(hour), Bcd(minute), 0);
  ASSERT_TRUE(WriteFileAtomically(work.path() / "gaps.DAT", dump.File()));
  ASSERT_EQ(Cli({"archive", "import", "gaps.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  {
    auto archive = Open();
    std::string error;
    const auto logger = archive->FindLogger("Hala B", error);
    ASSERT_TRUE(logger) << error;
    constexpr int64_t kEight = 1'796'108'400'000;  // 2026-12-01T08:00:00+01:00
    ASSERT_TRUE(
        archive->AddGap(*logger, {kEight + 56 * 60'000, kEight + 79 * 60'000, GapCause::Silence}, error));
    ASSERT_TRUE(
        archive->AddGap(*logger, {kEight - 60 * 60'000, kEight - 30 * 60'000, GapCause::Paused}, error));
    ASSERT_TRUE(archive->AddGap(
        *logger, {kEight + 90 * 60'000, kEight + 91 * 60'000, GapCause::StationLate}, error));
  }
  CommandResult r = Cli({"archive", "list", "--tz", "Europe/Warsaw"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Hala B: 2026-12-01T08:00:00+01:00 .. 2026-12-01T09:35:00+01:00\n"
            "  ch1 °C \"Komora\" from 2026-12-01T08:00:00+01:00\n"
            "  gap 2026-12-01T07:00:00+01:00 .. 2026-12-01T07:30:00+01:00 (paused)\n"
            "  gap 2026-12-01T08:20:00+01:00 .. 2026-12-01T08:40:00+01:00 (missing readings)\n"
            "  gap 2026-12-01T08:56:00+01:00 .. 2026-12-01T09:19:00+01:00 (silence)\n"
            "  gap 2026-12-01T09:30:00+01:00 .. 2026-12-01T09:31:00+01:00 (station late)\n");
  r = Cli({"--json", "archive", "list", "--tz", "Europe/Warsaw"});
  EXPECT_EQ(
      r.out.substr(r.out.find("\"gaps\"")),
      R"("gaps":[{"from":"2026-12-01T07:00:00+01:00","to":"2026-12-01T07:30:00+01:00","cause":"paused"},)"
      R"({"from":"2026-12-01T08:20:00+01:00","to":"2026-12-01T08:40:00+01:00","cause":"missing readings"},)"
      R"({"from":"2026-12-01T08:56:00+01:00","to":"2026-12-01T09:19:00+01:00","cause":"silence"},)"
      R"({"from":"2026-12-01T09:30:00+01:00","to":"2026-12-01T09:31:00+01:00","cause":"station late"}],)"
      R"("conflicts":0})"
      "\n"
      R"({"type":"result","outcome":"completed"})"
      "\n");
}

// What `archive report --json` printed, saved, is checked channel by channel against the archive as it is
// now: a later download into the period changes the day's hashes, not those of the morning before it.
TEST_P(CliArchiveTest, ASavedReportIsVerifiedChannelByChannelAgainstTheArchiveAsItIsNow) {
  ASSERT_EQ(Cli({"archive", "import", "day1.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  const CommandResult day = Cli(
      {"--json", "archive", "report", "--from", "2026-12-01", "--to", "2026-12-02", "--tz", "Europe/Warsaw"});
  const CommandResult morning = Cli({"--json", "archive", "report", "--from", "2026-12-01", "--to",
                                     "2026-12-01T08:15", "--channel", "1", "--tz", "Europe/Warsaw"});
  ASSERT_EQ(day.exitCode, 0) << day.err;
  ASSERT_EQ(morning.exitCode, 0) << morning.err;
  auto hashes = [](const std::string& lines) {
    std::vector<std::string> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line);
      if (j["type"] == "stats") out.push_back(j["sha256"]);
    }
    return out;
  };
  const std::vector<std::string> dayHashes = hashes(day.out), morningHashes = hashes(morning.out);
  ASSERT_EQ(dayHashes.size(), 2u);
  ASSERT_EQ(morningHashes.size(), 1u);
  ASSERT_TRUE(
      WriteFileAtomically(work.path() / "day.json", std::vector<uint8_t>(day.out.begin(), day.out.end())));
  const std::string both = morning.out + day.out;
  ASSERT_TRUE(WriteFileAtomically(work.path() / "both.json", std::vector<uint8_t>(both.begin(), both.end())));

  const std::string dayPeriod = "(Hala B, 2026-12-01T00:00:00+01:00 .. 2026-12-02T00:00:00+01:00): ";
  CommandResult r = Cli({"archive", "verify", "day.json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string figures = " and give every figure of the report\n";
  EXPECT_EQ(r.out, "ch1 " + dayPeriod + "the readings still hash to " + dayHashes[0] + figures + "ch2 " +
                       dayPeriod + "the readings still hash to " + dayHashes[1] + figures);

  // The same report after an editor on Windows: a byte order mark and CR LF line ends.
  std::string edited = "\xEF\xBB\xBF" + day.out;
  for (size_t at = 0; (at = edited.find('\n', at)) != std::string::npos; at += 2) edited.insert(at, "\r");
  ASSERT_TRUE(
      WriteFileAtomically(work.path() / "edited.json", std::vector<uint8_t>(edited.begin(), edited.end())));
  EXPECT_EQ(Cli({"archive", "verify", "edited.json"}).out, r.out);

  ASSERT_EQ(Cli({"archive", "import", "day2.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  r = Cli({"--json", "archive", "verify", "both.json"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, R"({"type":"verified","logger":"Hala B","channel":1,"unit":"°C",)"
                   R"("from":"2026-12-01T00:00:00+01:00","to":"2026-12-01T08:15:00+01:00","sha256":")" +
                       morningHashes[0] + "\"}\n" + R"({"type":"error","text":"ch1 )" + dayPeriod +
                       "the readings no longer hash to " + dayHashes[0] + "\"}\n" +
                       R"({"type":"error","text":"ch1 )" + dayPeriod +
                       "invalid is 0 in the report, 1 from the readings\"}\n" +
                       R"({"type":"error","text":"ch2 )" + dayPeriod + "the readings no longer hash to " +
                       dayHashes[1] + "\"}\n" + R"({"type":"error","text":"ch2 )" + dayPeriod +
                       "readings is 3 in the report, 4 from the readings\"}\n" +
                       R"({"type":"result","outcome":"failed"})" + "\n");
}

// A person who verifies a report means its figures: each one is worked out again from the archive with
// the report's own limits and ΔH, and each that differs is named; a report from before the lines said
// which limits and ΔH they took still verifies.
TEST_P(CliArchiveTest, AReportWhoseFiguresWereEditedByHandIsRefusedNamingEachOne) {
  ASSERT_EQ(Cli({"archive", "import", "day1.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> edits;  // in the stats line
    int exitCode;
    std::vector<std::string> named;  // what verify says after the channel and period
  };
  const std::string still = "the readings still hash to ";
  const std::vector<Case> cases = {
      {"as printed, with limits given and another ΔH", {"--high", "22.5", "--mkt-dh", "60"}, {}, 0, {}},
      {"mean, maximum and time above edited",
       {"--high", "22.5"},
       {{R"("mean":22.5)", R"("mean":-99)"},
        {R"("max":25.0)", R"("max":1.0)"},
        {R"("above_s":1200)", R"("above_s":0)"}},
       1,
       {"max is 1.0 in the report, 25.0 from the readings",
        "mean is -99 in the report, 22.5 from the readings",
        "above_s is 0 in the report, 1200 from the readings"}},
      {"a figure left out",
       {},
       {{R"("stddev":2.5,)", ""}},
       1,
       {"stddev is absent in the report, 2.5 from the readings"}},
      {"written before the lines said their limits and ΔH",
       {"--high", "22.5"},
       {{R"(,"mkt_dh":83.144,"limits":"given","changed_hours":[])", ""}},
       0,
       {}},
      {"a time printed with another offset is the same moment",
       {},
       {{R"("min_time":"2026-12-01T08:00:00+01:00")", R"("min_time":"2026-12-01T07:00:00Z")"}},
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json",     "archive",   "report", "--from", "2026-12-01",   "--to",
                                     "2026-12-02", "--channel", "1",      "--tz",   "Europe/Warsaw"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult report = Cli(args);
    ASSERT_EQ(report.exitCode, 0) << report.err;
    std::string text = report.out;
    for (const auto& [from, to] : c.edits) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    ASSERT_TRUE(
        WriteFileAtomically(work.path() / "edited.json", std::vector<uint8_t>(text.begin(), text.end())));
    const CommandResult r = Cli({"archive", "verify", "edited.json"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string channel = "ch1 (Hala B, 2026-12-01T00:00:00+01:00 .. 2026-12-02T00:00:00+01:00): ";
    const std::string hash = nlohmann::json::parse(report.out.substr(0, report.out.find('\n')))["sha256"];
    std::string expected =
        c.named.empty() ? channel + still + hash + " and give every figure of the report\n" : "";
    for (const std::string& named : c.named) expected += "[Error] " + channel + named + "\n";
    EXPECT_EQ(r.out, expected);
  }
}

// Costs follow the readings, not the period: a year typed wrong or a period of millennia is read only
// where the archive holds readings, and still named as asked.
TEST_P(CliArchiveTest, APeriodOfMillenniaCostsWhatItsReadingsCost) {
  ASSERT_EQ(Cli({"archive", "import", "day1.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  const std::vector<std::string> far = {"--from", "0001-01-01", "--to", "9999-01-01", "--tz", "UTC"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& period) {
    args.insert(args.end(), period.begin(), period.end());
    return args;
  };
  CommandResult r = Cli(with({"--json", "archive", "report", "--channel", "2"}, far));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto stats = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(stats["from"], "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(stats["to"], "9999-01-01T00:00:00+00:00");
  EXPECT_EQ(stats["readings"], 3);
  EXPECT_EQ(stats["mean"], 21.0);
  const std::string hash = stats["sha256"];
  EXPECT_EQ(Cli(with({"archive", "verify", "--hash", hash, "--channel", "2"}, far)).exitCode, 0);

  r = Cli(with({"archive", "chart", "--out", "far.svg"}, far));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(work.path() / "far.svg"));
  // The printed report looks for the zone's changes where the readings are, and passes over the days
  // without them at once; the workbook reads only the days with readings.
  const std::vector<std::string> farLocal = {"--from",     "0001-01-01", "--to",
                                             "9999-01-01", "--tz",       "Europe/Warsaw"};
  r = Cli(with({"archive", "report", "--pdf", "far.pdf"}, farLocal));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const CommandResult text =
      RunCommand({"/usr/bin/pdftotext", "-layout", (work.path() / "far.pdf").string(), "-"});
  for (const char* line : {"Strefa czasowa: Europe/Warsaw (UTC+01:00)\n", "0001-01-01 – 2026-11-30 ",
                           "2026-12-02 – 9998-12-31 "})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
  EXPECT_EQ(Cli(with({"archive", "export", "--format", "xlsx", "--out", "far.xlsx"}, farLocal)).exitCode, 0);

  r = Cli(
      {"archive", "export", "--format", "csv", "--from", "2026-12-01", "--to", "2926-12-01", "--tz", "UTC"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "time,ch1_C,ch2_C,status\n"
            "2026-12-01T07:00:00+00:00,20.0,21.0,\n"
            "2026-12-01T07:10:00+00:00,22.5,21.0,\n"
            "2026-12-01T07:20:00+00:00,25.0,21.0,\n");
}

// Whatever the file holds, a file that is not such a report is refused with the line that says why.
TEST_P(CliArchiveTest, AFileThatIsNotAReportIsRefusedWithTheUsageCodeAndWhy) {
  const std::string stats =
      R"({"type":"stats","logger":"Hala B","channel":1,"unit":"°C","from":"2026-12-01T00:00:00+01:00",)"
      R"("to":"2026-12-02T00:00:00+01:00","readings":3,"sha256":")" +
      std::string(64, 'a') + "\"}";
  auto with = [&stats](const std::string& from, const std::string& to) {
    std::string line = stats;
    return line.replace(line.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no such file
    std::string why;
  };
  const std::vector<Case> cases = {
      {"no such file", std::nullopt, "cannot be read"},
      {"empty", "", R"(no "stats" line: not what archive report --json writes)"},
      {"the result alone", R"({"type":"result","outcome":"completed"})",
       R"(no "stats" line: not what archive report --json writes)"},
      {"a CSV export", "time,ch1_C,status\n2026-12-01T08:00:00+01:00,20.0,\n", "line 1: not a JSON object"},
      {"an array", "[1,2]", "line 1: not a JSON object"},
      {"cut short", stats.substr(0, 50), "line 1: not a JSON object"},
      {"binary", std::string("\xFF\xFE\x00\x01\x80", 5), "line 1: not a JSON object"},
      {"nested without end", std::string(100000, '['), "line 1: not a JSON object"},
      {"bad on line 3", stats + "\n\n{\"type\":", "line 3: not a JSON object"},
      {"no type", R"({"logger":"Hala B"})", R"(line 1: an object without "type")"},
      {"no logger", with(R"("logger":"Hala B")", R"("logger":"")"), "line 1: no logger"},
      {"channel 11", with(R"("channel":1)", R"("channel":11)"), "line 1: no channel 1..10"},
      {"channel as text", with(R"("channel":1)", R"("channel":"1")"), "line 1: no channel 1..10"},
      {"channel past any integer", with(R"("channel":1)", R"("channel":1e400)"), "line 1: not a JSON object"},
      {"channel a fraction", with(R"("channel":1)", R"("channel":1.5)"), "line 1: no channel 1..10"},
      {"unit kelvin", with("°C", "K"), "line 1: no unit °C or %RH"},
      {"from not a time", with("2026-12-01T00:00:00+01:00", "yesterday"), "line 1: no period (from, to)"},
      {"period backwards", with("2026-12-02T00:00:00+01:00", "2026-11-30T00:00:00+01:00"),
       "line 1: no period (from, to)"},
      {"hash too short", with(std::string(64, 'a'), "abc"), "line 1: no sha256"},
      {"hash in capitals", with(std::string(64, 'a'), std::string(64, 'A')), "line 1: no sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(work.path() / "bad.json");
    if (c.content) {
      ASSERT_TRUE(WriteFileAtomically(work.path() / "bad.json",
                                      std::vector<uint8_t>(c.content->begin(), c.content->end())));
    }
    const CommandResult r = Cli({"archive", "verify", "bad.json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "velutron-cli: bad.json: " + c.why + "\n");
  }
  // A folder of that name is no report either.
  std::filesystem::create_directory(work.path() / "folder.json");
  EXPECT_EQ(Cli({"archive", "verify", "folder.json"}).err, "velutron-cli: folder.json: cannot be read\n");
}

TEST_P(CliArchiveTest, AWrongCommandLineIsRefusedWithTheUsageCode) {
  const std::vector<std::vector<std::string>> lines = {
      {"archive", "report", "--from", "yesterday", "--to", "2026-12-02"},
      {"archive", "report", "--from", "2026-02-30", "--to", "2026-12-02"},
      {"archive", "export", "--from", "2026-12-01", "--to", "2026-12-02", "--format", "xml"},
      {"archive", "export", "--from", "2026-12-01", "--to", "2026-12-02", "--format", "json", "--texts"},
      {"archive", "export", "--from", "2026-12-01", "--to", "2026-12-02", "--format", "xlsx"},
      {"archive", "import", "day1.DAT", "--tz", "Mars/Olympus"},
      {"archive", "import", "day1.DAT", "--offset", "+1:00"},
      {"archive", "import", "day1.DAT", "--offset", "+15:00"},
      {"archive", "import", "day1.DAT", "--new-zone"},
      {"archive", "report", "--from", "2026-12-01", "--to", "2026-12-02", "--channel", "11"},
      {"archive", "verify", "day.json", "--hash", "abc"},
      {"archive", "verify", "day.json", "--from", "2026-12-01"},
      {"archive", "verify", "--hash", "abc", "--from", "2026-12-01"},
      {"archive", "verify", "--tz", "UTC"},
      {"archive", "report", "--from", "2026-12-02", "--to", "2026-12-01"},
      {"archive", "export", "--from", "2026-12-01", "--to", "2026-12-01", "--format", "csv"},
      {"archive", "chart", "--from", "2026-12-01T01:00+01:00", "--to", "2026-12-01T00:00Z", "--out", "c.png"},
      {"archive", "verify", "--hash", "abc", "--from", "2026-12-02", "--to", "2026-12-01"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[1] + " " + line[3]);
    EXPECT_EQ(Cli(line).exitCode, 2);
  }
  CommandResult r = Cli({"archive", "report", "--from", "2026-11-21", "--to", "2026-11-07"});
  EXPECT_EQ(r.err,
            "--from: 2026-11-21 is not before --to 2026-11-07\nRun with --help for more information.\n");
  EXPECT_EQ(r.out, "");
  // A period asked of an empty archive, or of a logger it does not hold, fails with a word why.
  ASSERT_TRUE(Open());
  r = Cli({"archive", "report", "--from", "2026-12-01", "--to", "2026-12-02"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "[Error] the archive holds no readings yet\n");
  // So does a period without readings.
  ASSERT_EQ(Cli({"archive", "import", "day1.DAT", "--tz", "Europe/Warsaw"}).exitCode, 0);
  r = Cli(
      {"--json", "archive", "report", "--from", "2026-11-01", "--to", "2026-12-01", "--tz", "Europe/Warsaw"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, R"({"type":"error","text":"no readings of Hala B from 2026-11-01T00:00:00+01:00 to )"
                   R"(2026-12-01T00:00:00+01:00"})"
                   "\n"
                   R"({"type":"result","outcome":"failed"})"
                   "\n");
}

// Only an import makes an archive. Every other command refuses a location that holds none, naming it,
// and leaves it as it was: no file made, no byte changed, no -wal or -shm beside it. A SQLite file of
// another program is refused by an import too.
TEST_P(CliArchiveTest, ALocationWithoutAnArchiveIsRefusedByEveryReadAndLeftAsItWas) {
  const std::string period[] = {"--from", "2026-12-01", "--to", "2026-12-02"};
  auto with = [&period](std::vector<std::string> args) {
    args.insert(args.end(), std::begin(period), std::end(period));
    return args;
  };
  const std::vector<std::vector<std::string>> reads = {
      {"archive", "list"},
      with({"archive", "export", "--format", "csv"}),
      with({"archive", "chart", "--out", "period.png"}),
      with({"archive", "report"}),
      with({"archive", "verify", "--hash", std::string(64, 'a')}),
  };
  auto sqlite = [](const char* sql) {
    return [sql](const std::string& file) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    };
  };
  auto bytes = [](std::string content) {
    return [content](const std::string& file) {
      ASSERT_TRUE(WriteFileAtomically(file, std::vector<uint8_t>(content.begin(), content.end())));
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // empty: no file
    std::string why;
    bool importRefused;
  };
  std::vector<Case> cases;
  if (GetParam() == "sqlite") {
    cases = {
        {"a mistyped path", {}, "no such file", false},
        {"an empty file", bytes(""), "an empty file, not an archive", false},
        {"a text file", bytes("Hala B\n"), "not an archive: file is not a database", true},
        {"another program's database",
         sqlite("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('a')"),
         "not an archive: a database of another program", true},
        {"another program's database in WAL mode",
         sqlite("PRAGMA journal_mode=WAL; CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('a')"),
         "not an archive: a database of another program", true},
        {"a database with nothing in it", sqlite("PRAGMA user_version=7"),
         "not an archive: an empty database", false},
    };
  } else {
    cases = {{"a database without the archive's tables",
              {},
              "not an archive: a database without the archive's tables",
              false}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (GetParam() == "sqlite") {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(location_ + suffix);
      if (c.make) c.make(location_);
    }
    auto state = [this] {
      if (GetParam() == "sqlite") {
        std::string files;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
          if (std::filesystem::exists(location_ + suffix)) files += suffix;
        }
        const auto content = ReadWholeFile(location_);
        return files + (content ? std::string(content->begin(), content->end()) : "(none)");
      }
      std::string error, tables;
      auto db = archive::OpenPostgres(location_, error);
      EXPECT_TRUE(db && db->Exec(
                            "SELECT string_agg(tablename, ',') FROM pg_tables WHERE schemaname = 'public'",
                            {}, [&tables](const archive::SqlRow& row) { tables = row.Text(0); }, error))
          << error;
      return tables;
    };
    const std::string before = state();
    auto commands = reads;
    if (c.importRefused) commands.push_back({"archive", "import", "day1.DAT"});
    for (const auto& command : commands) {
      SCOPED_TRACE(command[1]);
      const CommandResult r = Cli(command);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out + r.err, "[Error] archive " + location_ + ": " + c.why + "\n");
      EXPECT_EQ(state(), before);
    }
  }
}

VELUTRON_ON_BOTH_ENGINES(CliArchiveTest);

// A server that takes the connection and never answers, and a statement the server keeps waiting: Ctrl+C
// ends the wait with the cancelled code. No message shows the password of the archive's URL.
TEST(CliArchiveServerTest, CtrlCEndsAWaitForTheServerAndNoMessageShowsThePassword) {
  // A socket that listens, and nobody accepts on it: the system takes the connection, nothing answers.
  // Another that does not listen: the connection is refused.
  auto bound = [](bool listening) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
    }
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    return std::make_pair(fd, std::to_string(ntohs(address.sin_port)));
  };
  const auto [silent, silentPort] = bound(true);
  const auto [closed, closedPort] = bound(false);
  TempDir work;
  auto run = [&work](const std::string& location, bool interrupt) {
    Command c;
    c.argv = {VELUTRON_CLI_PATH, "--archive", location, "archive", "list"};
    c.workDir = work.path().string();
    c.timeoutMs = 8000;  // below the connect_timeout given to libpq, 10 s
    if (interrupt) {
      c.signal = SIGINT;
      c.signalAfterMs = 1000;
    }
    return RunCommand(c);
  };
  CommandResult r = run("postgresql://velutron:secret@127.0.0.1:" + silentPort + "/velutron", true);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out,
            "[Error] archive postgresql://velutron:***@127.0.0.1:" + silentPort + "/velutron: interrupted\n");

  r = run("postgresql://velutron:secret@127.0.0.1:" + closedPort + "/velutron", false);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with("[Error] archive postgresql://velutron:***@127.0.0.1:" + closedPort +
                                "/velutron: connection to server at \"127.0.0.1\", port " + closedPort +
                                " failed: Connection refused"))
      << r.out;
  EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos);
  close(silent);
  close(closed);

  // A statement waiting for a lock another connection holds (the one that makes or migrates the tables).
  std::string skip;
  const std::string location = FreshArchive("postgresql", skip);
  if (location.empty()) GTEST_SKIP() << skip;
  std::string error;
  auto holder = archive::OpenPostgres(location, error);
  ASSERT_TRUE(holder && holder->Begin(error) && holder->Exec("SELECT pg_advisory_xact_lock(1700017)", error))
      << error;
  r = run(location, true);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "[Error] archive " + location + ": interrupted\n");
  holder->Rollback();
}

}  // namespace
}  // namespace velutron::test
