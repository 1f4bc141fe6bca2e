// velutron-station against velutron-sim over pseudo-terminals.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "StationProcess.h"
#include "archive/Archive.h"
#include "archive/Database.h"
#include "support/SimProcess.h"
#include "support/SimSession.h"

namespace velutron::test {
namespace {

constexpr const char* kOwner = "Northfield Cold Store, Hall B";

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), size) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  ::close(s);
  return bound ? ntohs(a.sin_port) : 0;
}

// The whole answer of the station's HTTP endpoint to GET `path`, or "" when it does not answer.
std::string HttpGet(int port, const std::string& path) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval patience{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(s);
  return answer;
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim->Ready());
    env = {{"VELUTRON_PORT_DIR", sim->PortDir()},
           {"VELUTRON_STATION_SOCKET", (dir.path() / "station.sock").string()},
           {"VELUTRON_LOCK_DIR", dir.path().string()}};
  }
  std::unique_ptr<RunningProcess> Station(std::vector<std::string> args) {
    args.insert(args.begin(), VELUTRON_STATION_PATH);
    return std::make_unique<RunningProcess>(args, env);
  }
  CommandResult Run(std::vector<std::string> argv) {
    Command c;
    c.argv = std::move(argv);
    c.env = env;
    return RunCommand(c);
  }
  std::string Db() const { return (dir.path() / "site.db").string(); }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(StationTest, KillNineMidWriteLeavesASoundArchiveLosingAtMostTheLastInterval) {
  auto station = Station({"--port", "COM1", "--interval", "1", "--archive", Db(), "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(": reading ", 3)) << station->Output();
  station->Signal(SIGKILL);
  station->Wait();
  const size_t logged = station->Count(": reading ");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);

  std::string error;
  auto archive = archive::OpenPeriodArchive(Db(), error);
  ASSERT_TRUE(archive) << error;
  size_t rows = 0;
  ASSERT_TRUE(archive->Period(
      *archive->FindLogger("COM1", error), 0, 4'000'000'000'000,
      [&](const archive::PeriodPoint& p) { rows += p.channel == 1; }, error));
  // Every reading in the log is on disk; at most the one being written when killed is more.
  EXPECT_GE(rows, logged);
  EXPECT_LE(rows, logged + 1);
}

TEST_F(StationTest, SigtermWhileAnotherProgramHoldsTheArchiveStopsTheStationSayingWhatIsLost) {
  auto station = Station({"--port", "COM1", "--interval", "1", "--archive", Db(), "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(": reading 1=")) << station->Output();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(station->WaitFor(": reading (waiting for the archive)", 2)) << station->Output();
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(), 0) << station->Output();
  EXPECT_TRUE(station->WaitFor("error archive: a write has no answer; ")) << station->Output();
  EXPECT_TRUE(station->Output().ends_with(" records in memory are lost\n")) << station->Output();
  sqlite3_close(db);
}

TEST_F(StationTest, SighupWithABadConfigurationIsLoggedAndTheStationReadsOn) {
  const std::string config = (dir.path() / "site.toml").string();
  std::ofstream(config) << "archive = \"" << Db() << "\"\ninterval_s = 1\n[[logger]]\nport = \"COM1\"\n";
  auto station = Station({"--config", config, "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(": reading ", 2)) << station->Output();
  std::ofstream(config) << "interval_s = 0\n";
  station->Signal(SIGHUP);
  ASSERT_TRUE(station->WaitFor("the configuration was not taken")) << station->Output();
  EXPECT_TRUE(station->WaitFor("error the configuration was not taken, the one in force stays: " + config +
                               ":1: interval_s: must be a whole number from 1 to 3600\n"))
      << station->Output();
  ASSERT_TRUE(station->WaitFor(": reading ", station->Count(": reading ") + 2)) << station->Output();

  // An archive that cannot be opened: the log names it without its password. A socket bound and not
  // listening refuses the connection.
  const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string url = "postgresql://velutron:secret@127.0.0.1:" + port + "/site";
  std::ofstream(config) << "archive = \"" << url << "\"\ninterval_s = 1\n[[logger]]\nport = \"COM1\"\n";
  station->Signal(SIGHUP);
  ASSERT_TRUE(station->WaitFor("the configuration was not taken", 2)) << station->Output();
  EXPECT_TRUE(
      station->WaitFor("error the configuration was not taken, the one in force stays: archive "
                       "postgresql://velutron:***@127.0.0.1:" +
                       port + "/site: connection to server at"))
      << station->Output();
  ::close(refusing);
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(), 0);
  EXPECT_TRUE(station->Output().ends_with("info stopping\n")) << station->Output();
  EXPECT_EQ(station->Output().find("secret"), std::string::npos) << station->Output();
}

// A site's loggers often carry the same owner text: each is its own logger, named after its port.
TEST_F(StationTest, TwoLoggersWithTheSameOwnerTextAreArchivedApartAndTheOldSeriesIsKept) {
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--reading", "1=1520"});  // 40 °C
  ASSERT_TRUE(sim->Ready());
  env[0].second = sim->PortDir();
  SimProcess second({"--reading", "1=1200"}, 2, sim->PortDir());  // 20 °C
  ASSERT_TRUE(second.Ready());
  std::string error;
  {
    // What a station before named the logger after its owner text left.
    auto before = archive::OpenArchive(Db(), error);
    ASSERT_TRUE(before && before->Logger({kOwner, kOwner, "VT-2009-000417"}, error)) << error;
  }
  const std::string config = (dir.path() / "site.toml").string();
  std::ofstream(config) << "archive = \"" << Db() << "\"\ninterval_s = 1\n[[logger]]\nport = \"COM1\"\n"
                        << "[[logger]]\nport = \"COM2\"\n";
  auto station = Station({"--config", config, "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor("COM1: reading 1=", 2)) << station->Output();
  ASSERT_TRUE(station->WaitFor("COM2: reading 1=", 2)) << station->Output();
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(), 0) << station->Output();
  for (const char* port : {"COM1", "COM2"}) {
    EXPECT_NE(station->Output().find(
                  std::string("warn ") + port + ": archive: the readings archived under its owner text \"" +
                  kOwner + "\" stay there; its readings go under \"" + port + "\" from now on (name = \"" +
                  kOwner + "\" in its [[logger]] section continues the old series instead)\n"),
              std::string::npos)
        << station->Output();
  }

  auto archive = archive::OpenPeriodArchive(Db(), error);
  ASSERT_TRUE(archive) << error;
  std::vector<archive::LoggerEntry> loggers;
  ASSERT_TRUE(archive->Loggers(loggers, error)) << error;
  std::vector<std::string> seen;
  for (const archive::LoggerEntry& l : loggers) {
    std::set<double> values;
    ASSERT_TRUE(archive->Period(
        l.key, 0, 4'000'000'000'000,
        [&](const archive::PeriodPoint& p) {
          if (p.channel == 1 && p.value) values.insert(*p.value);
        },
        error));
    std::string row = l.id.name + " " + l.id.owner + " " + l.id.serial;
    for (const double v : values) row += " " + std::to_string(static_cast<int>(v));
    seen.push_back(row);
  }
  const std::string owner = kOwner;
  EXPECT_EQ(seen, (std::vector<std::string>{"COM1 " + owner + " VT-2009-000417 40",
                                            "COM2 " + owner + " VT-2009-000417 20",
                                            owner + " " + owner + " VT-2009-000417"}));
}

// A reload with the logger's configuration unchanged: its alarm goes on as it was, acknowledged.
TEST_F(StationTest, AReloadKeepsTheOpenAlarmsAndTheirAcknowledgements) {
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--reading", "1=1520"});  // 40 °C
  ASSERT_TRUE(sim->Ready());
  env[0].second = sim->PortDir();
  const std::string config = (dir.path() / "site.toml").string();
  std::ofstream(config) << "archive = \"" << Db() << "\"\ninterval_s = 1\n[[logger]]\nport = \"COM1\"\n"
                        << "[alarms]\ndelay_s = 1\nrepeat_s = 1\n";
  auto station = Station({"--config", config, "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(R"(alarm {"event":"start","kind":"high")")) << station->Output();
  EXPECT_EQ(Run({VELUTRON_STATION_PATH, "--ack", "COM1"}).out, "ok 1 alarms acknowledged\n");
  station->Signal(SIGHUP);
  ASSERT_TRUE(station->WaitFor("info configuration reloaded")) << station->Output();
  // Past the delay and the repeat: a forgotten alarm would start again, a forgotten ack repeat.
  ASSERT_TRUE(station->WaitFor(": reading 1=", station->Count(": reading 1=") + 4)) << station->Output();
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(), 0) << station->Output();

  std::string error;
  auto db = archive::OpenSqlite(Db(), error, false);
  ASSERT_TRUE(db) << error;
  std::vector<std::string> events;
  ASSERT_TRUE(db->Exec(
      "SELECT e.event || ' ' || e.kind || ' ' || l.name FROM alarm_events e JOIN loggers l ON l.id = "
      "e.logger "
      "ORDER BY e.id",
      {}, [&](const archive::SqlRow& r) { events.push_back(r.Text(0)); }, error))
      << error;
  // Repeats until the ack, then nothing.
  while (events.size() > 2 && events[1] == "repeat high COM1") events.erase(events.begin() + 1);
  EXPECT_EQ(events, (std::vector<std::string>{"start high COM1", "ack high COM1"})) << station->Output();
}

// The service manager's end of sd_notify: a datagram socket the test owns.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // The next datagram, or "" when none came within the time.
  std::string Next(int timeoutMs = 10'000) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) return "";
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(StationTest, TheServiceManagerHearsReadyWatchdogPingsAndStoppingOnlyWhenItAsks) {
#ifndef VELUTRON_STATION_SYSTEMD
  GTEST_SKIP() << "velutron-station was built without libsystemd";
#endif
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "NOTIFY_SOCKET set" : "NOTIFY_SOCKET unset");
    const std::string path = (dir.path() / "notify.sock").string();
    NotifySocket manager(path);
    auto withNotify = env;
    // A watchdog of 200 ms: the station pings every 100 ms.
    withNotify.push_back({"WATCHDOG_USEC", "200000"});
    if (asked) withNotify.push_back({"NOTIFY_SOCKET", path});
    RunningProcess station({VELUTRON_STATION_PATH, "--port", "COM1", "--archive", Db(), "--interval", "1",
                            "--log-level", "debug"},
                           withNotify);
    ASSERT_TRUE(station.WaitFor(": reading ", 2)) << station.Output();
    if (asked) {
      EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=started: 1 loggers, archive " + Db() + ", control socket " +
                                    (dir.path() / "station.sock").string());
      for (int ping = 0; ping < 3; ++ping) EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    }
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0) << station.Output();
    std::vector<std::string> rest;
    for (std::string d = manager.Next(0); !d.empty(); d = manager.Next(0)) rest.push_back(d);
    if (asked) {
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.back(), "STOPPING=1\nSTATUS=stopping");
      rest.pop_back();
      for (const std::string& d : rest) EXPECT_EQ(d, "WATCHDOG=1");
    } else {
      EXPECT_EQ(rest, std::vector<std::string>{});
    }
  }
}

TEST_F(StationTest,
       OnPostgresqlEveryRecordLandsAndWhatCameWhileTheServerWasAwayOrHungIsWrittenWhenItReturns) {
  const char* server = std::getenv("VELUTRON_TEST_POSTGRESQL");
  if (server == nullptr || *server == 0)
    GTEST_SKIP() << "VELUTRON_TEST_POSTGRESQL is not set: no PostgreSQL server for the tests";
  std::string error;
  auto admin = archive::OpenPostgres(server, error);
  ASSERT_TRUE(admin) << error;
  const std::string name = "velutron_station_" + std::to_string(::getpid());
  const auto sql = [&](const std::string& statement) {
    EXPECT_TRUE(admin->Exec(statement, error)) << statement << ": " << error;
  };
  sql("DROP DATABASE IF EXISTS " + name);
  sql("CREATE DATABASE " + name);
  const std::string url =
      std::string(server) + (std::strchr(server, '?') != nullptr ? "&" : "?") + "dbname=" + name;
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--reading", "1=1520"});  // 40 °C
  ASSERT_TRUE(sim->Ready());
  env[0].second = sim->PortDir();
  const std::string config = (dir.path() / "site.toml").string();
  const int http = FreePort();
  std::ofstream(config) << "archive = \"" << url << "\"\ninterval_s = 1\nlisten = \"127.0.0.1:" << http
                        << "\"\n[[logger]]\nport = \"COM1\"\n[alarms]\ndelay_s = 3\nrepeat_s = 0\n";
  auto station = Station({"--config", config, "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(": reading ")) << station->Output();

  // The server turns the station away: its connection is cut and no new one is let in.
  sql("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
  sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'");
  ASSERT_TRUE(station->WaitFor("readings wait in memory")) << station->Output();
  // The dashboards show it too.
  ASSERT_TRUE(station->WaitFor(R"(alarm {"event":"start","kind":"archive")")) << station->Output();
  EXPECT_NE(HttpGet(http, "/metrics").find("\nvelutron_archive_failing 1\n"), std::string::npos);
  EXPECT_NE(HttpGet(http, "/").find("<p class=\"archive-failing\" role=\"alert\">Błąd zapisu do archiwum: "),
            std::string::npos);
  ASSERT_TRUE(station->WaitFor(R"(alarm {"event":"start","kind":"high","logger":")")) << station->Output();
  const std::string waiting = ": reading (waiting for the archive)";
  ASSERT_TRUE(station->WaitFor(waiting, station->Count(waiting) + 1)) << station->Output();
  EXPECT_EQ(Run({VELUTRON_STATION_PATH, "--pause", "2s"}).out, "ok paused 1 loggers for 2 s\n");
  ASSERT_TRUE(station->WaitFor("pause over")) << station->Output();
  sql("ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
  ASSERT_TRUE(station->WaitFor(R"(alarm {"event":"clear","kind":"archive")")) << station->Output();
  EXPECT_NE(HttpGet(http, "/metrics").find("\nvelutron_archive_failing 0\n"), std::string::npos);
  EXPECT_EQ(HttpGet(http, "/").find("archive-failing"), std::string::npos);
  ASSERT_TRUE(station->WaitFor(": reading ", station->Count(": reading ") + 2)) << station->Output();

  // A server that stops answering holds the writes up, not the readings.
  std::vector<int64_t> backends;
  ASSERT_TRUE(admin->Exec(
      "SELECT pid FROM pg_stat_activity WHERE datname = $1", std::vector<archive::SqlValue>{name},
      [&](const archive::SqlRow& r) { backends.push_back(r.Int(0)); }, error))
      << error;
  ASSERT_FALSE(backends.empty());
  // Woken whatever happens: a stopped server process would hold up the server's own stop too.
  struct Stopped {
    const std::vector<int64_t>& pids;
    explicit Stopped(const std::vector<int64_t>& p) : pids(p) { Signal(SIGSTOP); }
    ~Stopped() { Signal(SIGCONT); }
    void Signal(int number) const {
      for (const int64_t pid : pids) ::kill(static_cast<pid_t>(pid), number);
    }
  };
  {
    const Stopped stopped(backends);
    ASSERT_TRUE(station->WaitFor(waiting, station->Count(waiting) + 2)) << station->Output();
  }
  const std::string written = ": reading 1=";
  ASSERT_TRUE(station->WaitFor(written, station->Count(written) + 1)) << station->Output();
  station->Signal(SIGTERM);
  EXPECT_EQ(station->Wait(), 0) << station->Output();
  EXPECT_EQ(station->Count(R"(alarm {"event":"start","kind":"archive")"), 1u) << station->Output();
  EXPECT_EQ(station->Count(R"(alarm {"event":"clear","kind":"archive")"), 1u) << station->Output();

  {
    auto archive = archive::OpenPeriodArchive(url, error);
    ASSERT_TRUE(archive) << error;
    const int64_t key = *archive->FindLogger("COM1", error);
    size_t rows = 0;
    ASSERT_TRUE(archive->Period(
        key, 0, 4'000'000'000'000, [&](const archive::PeriodPoint& p) { rows += p.channel == 1; }, error));
    // Every reading the log showed, written or waiting, is in the archive.
    EXPECT_EQ(rows, station->Count(": reading "));
    std::vector<archive::Gap> gaps;
    ASSERT_TRUE(archive->Gaps(key, 0, 4'000'000'000'000, gaps, error)) << error;
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].cause, archive::GapCause::Paused);
    auto db = archive::OpenPostgres(url, error);
    ASSERT_TRUE(db) << error;
    std::vector<std::string> alarms;
    ASSERT_TRUE(db->Exec(
        "SELECT event, kind, channel FROM alarm_events ORDER BY id", {},
        [&](const archive::SqlRow& r) {
          alarms.push_back(r.Text(0) + " " + r.Text(1) + " " + std::to_string(r.Int(2)));
        },
        error))
        << error;
    EXPECT_EQ(alarms, std::vector<std::string>{"start high 1"});
  }

  // Stopped while a write hangs: the write is interrupted, so the stop counts what it could not write
  // (instead of leaving it behind), and a stop is no archive alarm.
  station = Station({"--config", config, "--log-level", "debug"});
  ASSERT_TRUE(station->WaitFor(written)) << station->Output();
  backends.clear();
  ASSERT_TRUE(admin->Exec(
      "SELECT pid FROM pg_stat_activity WHERE datname = $1", std::vector<archive::SqlValue>{name},
      [&](const archive::SqlRow& r) { backends.push_back(r.Int(0)); }, error))
      << error;
  {
    const Stopped stopped(backends);
    ASSERT_TRUE(station->WaitFor(waiting, station->Count(waiting) + 1)) << station->Output();
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait(), 0) << station->Output();
  }
  EXPECT_TRUE(station->Output().ends_with(" records could not be written to the archive\n")) << station->Output();
  EXPECT_EQ(station->Count(R"(alarm {"event":"start","kind":"archive")"), 0u) << station->Output();
  station.reset();
  sql("DROP DATABASE " + name);
}

TEST_F(StationTest, ASecondProgramOnAHeldPortIsRefusedWithTheHoldersNameAndAPauseLetsItIn) {
  auto station = Station({"--port", "COM1", "--archive", Db(), "--interval", "1"});
  ASSERT_TRUE(station->WaitFor("watching on COM1")) << station->Output();
  const std::vector<std::string> probe = {VELUTRON_CLI_PATH, "--port", "COM1", "--even", "probe"};
  const CommandResult refused = Run(probe);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("port held by velutron-station, pid " + std::to_string(station->Pid())),
            std::string::npos)
      << refused.out << refused.err;

  const CommandResult pause = Run({VELUTRON_STATION_PATH, "--pause", "1m"});
  EXPECT_EQ(pause.exitCode, 0);
  EXPECT_EQ(pause.out, "ok paused 1 loggers for 60 s\n");
  ASSERT_TRUE(station->WaitFor("paused: COM1 is free")) << station->Output();
  // A reload keeps the pause: the new watcher's first interval is paused too.
  ASSERT_TRUE(station->WaitFor("warn COM1: paused: the port is free")) << station->Output();
  station->Signal(SIGHUP);
  ASSERT_TRUE(station->WaitFor("warn COM1: paused: the port is free", 2)) << station->Output();
  EXPECT_EQ(Run(probe).exitCode, 0);
}

TEST_F(StationTest, TheCommandLineSaysWhatIsWrongWithItsExitCode) {
  const std::string good = (dir.path() / "good.toml").string();
  const std::string bad = (dir.path() / "bad.toml").string();
  std::ofstream(good) << "[[logger]]\nport = \"COM1\"\n";
  std::ofstream(bad) << "[[logger]]\nport = \"COM1\"\n[alarms]\nrepeat_s = -1\n";
  // Files that parse; all but the first cannot run on this machine.
  const auto config = [&](const std::string& name, const std::string& text) {
    const std::string file = (dir.path() / name).string();
    std::ofstream(file) << text << "\n[[logger]]\nport = \"COM1\"\n";
    return file;
  };
  const std::string server =
      config("server.toml",
             "archive = \"postgresql://velutron@db.invalid/site\"\nlisten = \"[::1]:9457\"\n"
             "[alarms]\ncommand = [\"sh\", \"-c\", \"true\"]");
  const std::string noFolder =
      config("nofolder.toml", "archive = \"" + (dir.path() / "gone/site.db").string() + "\"");
  const std::string readOnly = config("readonly.toml", "archive = \"/proc/1/site.db\"");
  const std::string badAddress = config("address.toml", "listen = \"999.1.1.1:9457\"");
  const std::string badPort = config("port.toml", "listen = \"127.0.0.1:65536\"");
  const std::string noProgram = config("program.toml", "[alarms]\ncommand = [\"/nonexistent/notify\"]");
  const std::string notOnPath = config("path.toml", "[alarms]\ncommand = [\"velutron-no-such-notifier\"]");
  // One device by two names: the second watcher would find the port locked by the first, for good.
  const std::string link = (dir.path() / "logger-link").string();
  std::filesystem::create_symlink(sim->PortPath(), link);
  const std::string twice = config("twice.toml", "[[logger]]\nport = \"" + link + "\"");
  const std::string fifo = (dir.path() / "fifo.toml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir.path() / "huge.toml").string();
  std::ofstream(huge) << std::string(1 << 20, '#') << "\n";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } rows[] = {
      {{"--check-config", good}, 0, ""},
      {{"--check-config", bad}, 2, bad + ":4: alarms.repeat_s: must be a whole number from 0 to 31622400\n"},
      {{"--check-config", server}, 0, ""},
      {{"--check-config", "/dev/zero"}, 2, "/dev/zero: not a regular file\n"},
      {{"--check-config", fifo}, 2, fifo + ": not a regular file\n"},
      {{"--check-config", huge}, 2, huge + ": larger than 1 MiB, not a configuration\n"},
      {{"--check-config", noFolder}, 2, "archive: no such folder: " + (dir.path() / "gone").string() + "\n"},
      {{"--check-config", readOnly}, 2, "archive: the folder /proc/1 is not writable by this user\n"},
      {{"--check-config", badAddress},
       2,
       badAddress + ":1: listen: 999.1.1.1 is not an IPv4 address or a [bracketed] IPv6 one\n"},
      {{"--check-config", badPort},
       2,
       badPort + ":1: listen: the port must be a number 0 to 65535, not 65536\n"},
      {{"--check-config", noProgram},
       2,
       "alarms.command: /nonexistent/notify is not an executable program (an absolute path, or found on "
       "PATH)\n"},
      {{"--check-config", notOnPath},
       2,
       "alarms.command: velutron-no-such-notifier is not an executable program (an absolute path, or found "
       "on "
       "PATH)\n"},
      {{"--check-config", twice},
       2,
       "logger.port: COM1 and " + link + " are the same device, " +
           std::filesystem::canonical(sim->PortPath()).string() + "\n"},
      {{"--interval", "0", "--port", "COM1"}, 2, ""},
      {{"--archive", Db()},
       2,
       "velutron-station: no logger: give --port, or [[logger]] in the configuration\n"},
      {{"--pause", "soon"}, 2, "--pause: not a duration: soon (such as 90s, 15m, 2h)\n"},
      {{"--ack", "Chłodnia A:3"}, 1, ""},
      {{"--port", "COM1", "--archive", "/nonexistent/folder/site.db"}, 1, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.args.back());
    std::vector<std::string> argv = {VELUTRON_STATION_PATH};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    if (!row.err.empty()) {
      EXPECT_EQ(r.err, row.err);
    }
  }
  // The log's lines: each with its UTC time, or under the journal with the priority it reads instead.
  const std::string cannotStart =
      std::string(VELUTRON_STATION_PATH) + " --port COM1 --archive /nonexistent/site.db";
  const std::string why = "error archive /nonexistent/site.db: unable to open database file\n";
  EXPECT_EQ(
      Run({"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec " + cannotStart}).err,
      "<3>" + why);
  // A journal stream inherited, with standard error sent elsewhere.
  const std::string plain = Run({"/bin/sh", "-c", "JOURNAL_STREAM=1:1 exec " + cannotStart}).err;
  EXPECT_TRUE(
      std::regex_match(plain, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                                         "\\.[0-9]{3}Z " +
                                         why)))
      << plain;
}

}  // namespace
}  // namespace velutron::test
