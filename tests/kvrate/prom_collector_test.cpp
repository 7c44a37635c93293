// The metrics file read by the real collector: Debian's prometheus-node-exporter, started on
// a free port of 127.0.0.1 with its textfile collector alone, reads the scratch folder that
// the file is written into, and /metrics is fetched with a plain HTTP GET.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "kvrate/prom.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

extern char** environ;

namespace {

using namespace kvrate_test;
using kv::probe::ScratchDir;

constexpr auto kExporterStart = std::chrono::seconds(30);

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(s);
    return -1;
  }
  close(s);
  return ntohs(address.sin_port);
}

// The body of GET path from 127.0.0.1:port; none while nothing listens there.
std::optional<std::string> Get(int port, const std::string& path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return std::nullopt;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string response;
  if (send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  }
  close(s);
  const size_t body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") == std::string::npos ||
      body == std::string::npos)
    return std::nullopt;
  return response.substr(body + 4);
}

// The exporter as a child process, stopped at the end of the test.
class Exporter {
 public:
  Exporter(const std::string& program, int port, const std::string& folder,
           const std::string& log) {
    const std::vector<std::string> args = {program,
                                           "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                           "--collector.disable-defaults",
                                           "--collector.textfile",
                                           "--collector.textfile.directory=" + folder,
                                           "--web.disable-exporter-metrics"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Exporter() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }
  bool Ended() {
    if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The first answer of /metrics: waits until the exporter listens, ends, or the time is up.
std::optional<std::string> FirstScrape(Exporter& exporter, int port) {
  const auto deadline = std::chrono::steady_clock::now() + kExporterStart;
  while (std::chrono::steady_clock::now() < deadline && !exporter.Ended()) {
    if (std::optional<std::string> metrics = Get(port, "/metrics")) return metrics;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The samples of an exposition, by the name with its labels.
std::map<std::string, std::string> Samples(const std::string& exposition) {
  std::map<std::string, std::string> samples;
  for (const std::string& line : Lines(exposition)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return samples;
}

TEST(PromCollector, NodeExporterReadsTheRatingsWithoutAnError) {
  const std::optional<std::string> program = kv::probe::FindOnPath("prometheus-node-exporter");
  if (!program)
    GTEST_SKIP() << "prometheus-node-exporter is not installed (Debian's package of that name): "
                    "the metrics file is not read by the real collector here";
  ScratchDir dir, textfiles;
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  Exporter exporter(*program, port, textfiles.path(), dir.File("exporter.log"));
  ASSERT_TRUE(exporter.Started());
  const std::optional<std::string> before = FirstScrape(exporter, port);
  ASSERT_TRUE(before.has_value()) << "the exporter did not answer: "
                                  << kv::probe::ReadFile(dir.File("exporter.log")).value_or("");
  EXPECT_EQ(Samples(*before).count("kirvello_velo16_mips"), 0u);

  const RunRecord run = SampleRun();
  WritePromFile(textfiles.File("kirvello.prom"), run);
  const std::optional<std::string> metrics = Get(port, "/metrics");
  ASSERT_TRUE(metrics.has_value());
  const std::map<std::string, std::string> samples = Samples(*metrics);
  const auto number = [&](const std::string& name) -> double {
    const auto found = samples.find(name);
    if (found == samples.end()) {
      ADD_FAILURE() << name << " is not in the scrape";
      return -1.0;
    }
    return std::stod(found->second);
  };
  EXPECT_EQ(number("node_textfile_scrape_error"), 0.0) << *metrics;
  EXPECT_EQ(number("kirvello_velo16_mips"), run.velo16.summary->median);
  EXPECT_EQ(number("kirvello_velo32_mips"), run.velo32.summary->median);
  EXPECT_EQ(number("kirvello_velo16_cv_ratio"), *run.velo16.summary->variation);
  // The ends of the interval are ratings, single precision, written as their float reads.
  EXPECT_EQ(static_cast<float>(number("kirvello_velo32_interval_low_mips")),
            static_cast<float>(run.velo32.summary->interval->low));
  EXPECT_EQ(number("kirvello_velo16_ratings"), 6.0);
  EXPECT_EQ(number("kirvello_run_timestamp_seconds"), 1714564800.0);
  EXPECT_EQ(number("kirvello_build_info{version=\"1.00.12\"}"), 1.0);
  EXPECT_NE(metrics->find("# HELP kirvello_velo16_mips The median in MIPS of the VELO*16 "
                          "ratings of the last kvrate run.\n# TYPE kirvello_velo16_mips gauge\n"),
            std::string::npos);
}

}  // namespace
