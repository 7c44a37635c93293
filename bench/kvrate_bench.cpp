// kvrate's figures on this machine: the coefficient of variation of 10 ratings of each test
// with and without --pin auto, and the wall time of --until-stable 2 --pin auto to its
// answer, and whether it got there, with 3-second and with 0.5-second test passes. Each
// figure is one run of the built kvrate with --json and --no-history, read back.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/programs/program_probe.h"

namespace {

using nlohmann::json;

struct Figure {
  const char* title;
  std::vector<std::string> options;
};

std::string Percent(const json& fraction) {
  if (!fraction.is_number()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", fraction.get<double>() * 100.0);
  return text;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One test's line: its median, CV, the ratings it took, and with --until-stable whether it
// got within the target.
std::string TestLine(const json& test) {
  const json& s = test["summary"];
  std::string line = "  " + test["name"].get<std::string>() + "  ";
  if (!s.is_object()) return line + "missing: " + test["missing"]["text"].get<std::string>();
  line += "median " + Number(s["median"].get<double>(), 1) + " MIPS, CV " + Percent(s["cv"]) +
          " of " + std::to_string(s["count"].get<int>()) + " ratings";
  const json& stability = test["stability"];
  if (stability.is_object()) {
    line += std::string(", ") + (stability["reached"].get<bool>() ? "reached" : "not reached") +
            " +-2%";
    if (stability["half_width_percent"].is_number())
      line += " (interval +-" + Number(stability["half_width_percent"].get<double>(), 2) + "%)";
  }
  const json& copy = test["ratings"][0]["copies"][0];
  if (copy["processor"].is_number())
    line += ", on processor " + std::to_string(copy["processor"].get<int>());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = std::filesystem::absolute(argc > 1 ? argv[1] : KV_BIN_DIR).string();
  const Figure figures[] = {
      {"10 ratings, not pinned", {"--repeat", "10"}},
      {"10 ratings, --pin auto", {"--repeat", "10", "--pin", "auto"}},
      {"--until-stable 2 --pin auto, 3-second passes",
       {"--until-stable", "2", "--pin", "auto", "--seconds", "3"}},
      {"--until-stable 2 --pin auto, 0.5-second passes",
       {"--until-stable", "2", "--pin", "auto", "--seconds", "0.5"}},
  };
  std::printf("kvrate on this machine, each figure one run of kvrate --json --no-history\n");
  int failed = 0;
  for (const Figure& f : figures) {
    std::vector<std::string> args{bin + "/kvrate", "--json", "--no-history"};
    args.insert(args.end(), f.options.begin(), f.options.end());
    kv::probe::ScratchDir dir;
    const kv::probe::RunResult r = kv::probe::Run(args, dir.path(), 1800);
    std::printf("%s:\n", f.title);
    if (!r.started || r.status != 0) {
      std::printf("  kvrate failed (status %d): %s\n", r.status, r.err.c_str());
      failed = 1;
      continue;
    }
    const json run = json::parse(r.out);
    std::printf("  wall time %.1f s to the answer\n", r.seconds);
    for (const char* test : {"velo16", "velo32"})
      std::printf("%s\n", TestLine(run["tests"][test]).c_str());
  }
  return failed;
}
