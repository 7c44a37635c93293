// Debian's prometheus-node-exporter for the tests that read a metrics file with the real
// collector: the program make test unpacked from its package into the build folder (the
// package itself would start a daemon on port 9100), else one on the PATH; started on a free port
// of 127.0.0.1 with its textfile collector alone over a scratch folder, /metrics fetched with a
// plain HTTP GET, and its samples by name.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/child/child_process.h"
#include "tests/kvrate/sample_run.h"
#include "tests/programs/program_probe.h"

namespace kvrate_test {

inline constexpr auto kExporterStart = std::chrono::seconds(30);

inline std::optional<std::string> NodeExporterProgram() {
  const std::string unpacked = KV_TEST_PROGRAM_DIR "/bin/prometheus-node-exporter";
  if (access(unpacked.c_str(), X_OK) == 0) return unpacked;
  return kv::probe::FindOnPath("prometheus-node-exporter");
}

inline int FreeLoopbackPort() {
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
inline std::optional<std::string> Get(int port, const std::string& path) {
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
  Exporter(const std::string& program, int port, const std::string& folder, const std::string& log)
      : child_(CommandOf(program, port, folder, log)) {}
  ~Exporter() {
    if (child_.Running()) kill(child_.Pid(), SIGTERM);
    child_.Wait(30);
  }
  bool Started() const { return child_.Started(); }
  bool Ended() const { return !child_.Running(); }

 private:
  static kvchild::Command CommandOf(const std::string& program, int port, const std::string& folder,
                                    const std::string& log) {
    kvchild::Command command;
    command.argv = {program,
                    "--web.listen-address=127.0.0.1:" + std::to_string(port),
                    "--collector.disable-defaults",
                    "--collector.textfile",
                    "--collector.textfile.directory=" + folder,
                    "--web.disable-exporter-metrics"};
    command.out = command.err = kvchild::Stream::File(log);
    command.timeoutSeconds = 3600;  // it serves until the test ends it
    return command;
  }

  kvchild::Child child_;
};

// The first answer of /metrics: waits until the exporter listens, ends, or the time is up.
inline std::optional<std::string> FirstScrape(Exporter& exporter, int port) {
  const auto deadline = std::chrono::steady_clock::now() + kExporterStart;
  while (std::chrono::steady_clock::now() < deadline && !exporter.Ended()) {
    if (std::optional<std::string> metrics = Get(port, "/metrics")) return metrics;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The samples of an exposition, by the name with its labels.
inline std::map<std::string, std::string> Samples(const std::string& exposition) {
  std::map<std::string, std::string> samples;
  for (const std::string& line : Lines(exposition)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return samples;
}

}  // namespace kvrate_test
