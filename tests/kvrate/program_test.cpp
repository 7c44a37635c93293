// The built kvrate against the built test programs, in scratch folders: the text report and
// --json and --csv field by field, statistics from the ratings listed, copies in working
// folders of their own, bad options, every exit status (with fake test programs where the
// real ones cannot show it), Ctrl-C, SIGTERM and SIGHUP during a pass, and the progress line
// and chart on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/child/child_process.h"
#include "tests/kvrate/kvrate_process.h"
#include "tests/kvrate/sample_run.h"

namespace {

using kvrate_test::Ended;
using kvrate_test::Has;
using kvrate_test::HostName;
using kvrate_test::Launch;
using kvrate_test::RunKvrate;
using kvrate_test::Sandbox;
using nlohmann::json;

// A short test pass, so that a run costs little, yet of some ticks: a pass the program times
// under one tick has no rate, and a calibration slowed by a busy moment sizes the test pass
// short (a 0.1 s pass sized by a calibration at half speed measures under a tick every time).
const std::vector<std::string> kShort = {"--seconds", "0.5", "--no-history"};

std::vector<std::string> Args(std::vector<std::string> args) {
  args.insert(args.end(), kShort.begin(), kShort.end());
  return args;
}

std::string Bin(const std::string& name) { return std::string(KV_BIN_DIR) + "/" + name; }

// Why kv34.exe cannot start on this host, or nothing.
const std::optional<std::string>& No32Bit() {
  static const std::optional<std::string> why = kv::probe::CannotStart(Bin("kv34.exe"));
  return why;
}

// Nothing of a run left in the sandbox: no working folder, no file in the current folder.
void ExpectNothingLeft(const Sandbox& box) {
  EXPECT_EQ(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(Sandbox::EntriesOf(box.cwd.path()), std::vector<std::string>{});
}

TEST(KvrateProgram, TheTextReportGivesEveryFieldAndNoControlCodesOffATerminal) {
  Sandbox box;
  const Ended e = RunKvrate(box, {Args({})});
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.status, No32Bit() ? 5 : 0) << e.err;
  EXPECT_EQ(e.err, No32Bit() ? "kvrate: VELO*32 is missing: the 32-bit program cannot start on "
                               "this host: Exec format error\n"
                             : "");
  const std::string& out = e.out;
  EXPECT_TRUE(Has(out, "Ratings in MIPS: Dhrystones per second / 1757\n")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nVELO\\*16 [0-9]+\\.[0-9] MIPS, 1 rating of "
                                                "kv1\\.exe\n  minimum [0-9.]+  maximum")))
      << out;
  if (!No32Bit()) {
    EXPECT_TRUE(std::regex_search(out, std::regex("\nVELO\\*32 [0-9.]+ MIPS, 1 rating of "
                                                  "kv34\\.exe\n")))
        << out;
  }
  EXPECT_TRUE(Has(out, "  95% interval of the median: too few ratings for one (1; it takes 6)\n"));
  EXPECT_TRUE(Has(out, "  rating        MIPS   Dhrystones/s        loops  seconds\n"));
  // A pass the program timed under 0.25 s it warns of, and the report says so under the
  // rating; a pass sized to 0.5 s is not one unless its calibration ran far slower.
  std::smatch row;
  ASSERT_TRUE(std::regex_search(
      out, row, std::regex("\n +1 +[0-9.]+ +[0-9.]+ +[0-9]+ +([0-9.]+)(  disturbed)?\n")))
      << out;
  if (std::stod(row[1]) < 0.245) {
    EXPECT_TRUE(Has(out, "          kv1.exe warned: KV1.EXE: warning: the pass lasted")) << out;
  } else if (std::stod(row[1]) > 0.255) {
    EXPECT_FALSE(Has(out, "kv1.exe warned")) << out;
  }
  for (const std::string& field :
       {"  host name      " + HostName() + "\n", std::string("  processor      "),
        std::string("  CPU class      4 (i486)\n"), std::string("  processors     "),
        std::string("  frequency      "), std::string("  governor       "),
        std::string("  kernel         Linux "), std::string("  load average   "),
        std::string("  hypervisor     "), std::string("  kvrate         1.00.12\n"),
        std::string("  compiler       GNU "), std::string("  kv1.exe        -O"),
        std::string("  options        --seconds 0.5\n"),
        std::string("  test pass      0.5 s; a pass under 1 s spans fewer than 19 ticks of the")})
    EXPECT_TRUE(Has(out, field)) << field << " is not in\n" << out;
  const std::string last = kvrate_test::Lines(out).back();
  // A pass the machine disturbed is named at the end; whether there is one is the machine's.
  EXPECT_TRUE(std::regex_match(
      last, std::regex(
                No32Bit() ? "VELO\\*16 [0-9]+\\.[0-9] MIPS, VELO\\*32 missing(; [0-9]+ of 1 "
                            "pass disturbed)?"
                          : "VELO\\*16 [0-9]+\\.[0-9] MIPS, VELO\\*32 [0-9]+\\.[0-9] MIPS(; [0-9]+ "
                            "of 2 passes disturbed)?")))
      << last;
  EXPECT_FALSE(Has(out, "\x1b"));
  EXPECT_FALSE(Has(out, "in MIPS: o rating")) << "a chart off a terminal";
  ExpectNothingLeft(box);
}

// The sample standard deviation over the mean, as the statistics define the CV.
double Variation(const std::vector<double>& x) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double squares = 0.0;
  for (double v : x) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(x.size() - 1)) / mean;
}

TEST(KvrateProgram, JsonHoldsTheRunFieldByFieldWithStatisticsOfTheRatingsItLists) {
  Sandbox box;
  const Ended e = RunKvrate(box, {Args({"--json", "--repeat", "3", "--only", "16"})});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "");
  const json j = kvrate_test::ParsedJson(e.out);
  EXPECT_EQ(j["schema"], 2);
  EXPECT_EQ(j["program"], "kvrate");
  EXPECT_EQ(j["version"], "1.00.12");
  EXPECT_TRUE(std::regex_match(j["started"].get<std::string>(),
                               std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-9:]{8}Z")));
  EXPECT_GT(j["wall_seconds"].get<double>(), 0.0);
  EXPECT_EQ(j["cpu_class"], 4);
  EXPECT_EQ(j["cpu_name"], "i486");
  const json& o = j["options"];
  EXPECT_EQ(o["repeat"], 3);
  EXPECT_EQ(o["until_stable"], nullptr);
  EXPECT_EQ(o["pin"], "none");
  EXPECT_EQ(o["copies"], 1);
  EXPECT_EQ(o["only"], "16");
  EXPECT_EQ(o["seconds"], 0.5);
  const json& h = j["host"];
  EXPECT_EQ(h["host_name"], HostName());
  EXPECT_FALSE(h["usable_processors"].empty());
  EXPECT_EQ(h["kernel"]["name"], "Linux");
  EXPECT_TRUE(h["load_before"].is_object());
  EXPECT_TRUE(h["hypervisor"]["detected"].is_boolean());
  EXPECT_TRUE(Has(j["build"]["compiler"].get<std::string>(), "GNU"));

  const json& v32 = j["tests"]["velo32"];
  EXPECT_EQ(v32["missing"]["reason"], "not-asked");
  EXPECT_EQ(v32["summary"], nullptr);
  const json& t = j["tests"]["velo16"];
  EXPECT_EQ(t["name"], "VELO*16");
  EXPECT_EQ(t["program"], "kv1.exe");
  EXPECT_EQ(t["missing"], nullptr);
  ASSERT_EQ(t["ratings"].size(), 3u);
  std::vector<double> mips;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& r = t["ratings"][i];
    EXPECT_EQ(r["rating"], i + 1);
    ASSERT_EQ(r["copies"].size(), 1u);
    const json& c = r["copies"][0];
    EXPECT_EQ(c["copy"], 1);
    EXPECT_EQ(c["program"], "kv1.exe");
    EXPECT_EQ(c["processor"], nullptr);
    const double rate = c["dhrystones_per_second"], loops = c["loops"];
    EXPECT_GT(loops, 0.0);
    EXPECT_NEAR(c["seconds"].get<double>(), loops / rate, 1e-9);
    // One copy: the rating is the copy's pass, rate / 1757 in single precision as kvlite's.
    EXPECT_EQ(c["mips"].get<float>(), static_cast<float>(rate / 1757.0));
    EXPECT_EQ(r["mips"].get<float>(), c["mips"].get<float>());
    // The programs warn of a pass they timed under 0.25 s.
    const double seconds = c["seconds"];
    if (std::fabs(seconds - 0.25) > 0.005) {
      EXPECT_EQ(Has(c["warning"].is_string() ? c["warning"].get<std::string>() : "",
                    "its rate is unreliable"),
                seconds < 0.25)
          << c.dump();
    }
    // What the system saw of the pass: its program's processor time and switches at its end,
    // the processors it ran on, the machine over it.
    const json& u = c["usage"];
    EXPECT_GT(u["wall_seconds"].get<double>(), 0.0);
    EXPECT_GE(u["user_seconds"].get<double>(), 0.0);
    EXPECT_GE(u["system_seconds"].get<double>(), 0.0);
    EXPECT_TRUE(u["processor_share"].is_number());
    EXPECT_GE(u["voluntary_switches"].get<int64_t>(), 0);
    EXPECT_GE(u["involuntary_switches"].get<int64_t>(), 0);
    EXPECT_TRUE(u["processor_at_start"].is_number());
    EXPECT_TRUE(u["processor_at_end"].is_number());
    const json& m = r["conditions"];
    EXPECT_TRUE(m["load_at_start"].is_number());
    EXPECT_TRUE(m["steal_percent"].is_number());
    EXPECT_TRUE(m["others_busy_processors"].is_number());
    EXPECT_EQ(r["disturbed"].get<bool>(), !r["disturbances"].empty());
    mips.push_back(r["mips"].get<float>());
  }
  std::vector<double> sorted = mips;
  std::sort(sorted.begin(), sorted.end());
  const json& s = t["summary"];
  EXPECT_EQ(s["count"], 3);
  EXPECT_EQ(s["median"].get<double>(), sorted[1]);
  EXPECT_EQ(s["minimum"].get<double>(), sorted[0]);
  EXPECT_EQ(s["maximum"].get<double>(), sorted[2]);
  EXPECT_NEAR(s["mean"].get<double>(), (mips[0] + mips[1] + mips[2]) / 3.0, 1e-6);
  EXPECT_NEAR(s["cv"].get<double>(), Variation(mips), 1e-9);
  std::vector<double> deviations;
  for (double m : mips) deviations.push_back(std::fabs(m - sorted[1]));
  std::sort(deviations.begin(), deviations.end());
  EXPECT_NEAR(s["mad"].get<double>(), deviations[1], 1e-6);
  // Two equal ratings (a pass's rate is quantised by the clock) make a MAD of 0, which flags
  // no rating.
  std::vector<int> outliers;
  for (size_t i = 0; i < 3; ++i)
    if (deviations[1] > 0.0 && std::fabs(mips[i] - sorted[1]) > 3.0 * deviations[1])
      outliers.push_back(int(i) + 1);
  EXPECT_EQ(s["outliers"].get<std::vector<int>>(), outliers);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(t["ratings"][i]["outlier"].get<bool>(),
              std::count(outliers.begin(), outliers.end(), int(i) + 1) == 1);
  EXPECT_EQ(s["interval"], nullptr) << "3 ratings are too few for an interval";
  EXPECT_EQ(t["stability"], nullptr);
  ExpectNothingLeft(box);
}

TEST(KvrateProgram, CsvIsAHeaderAndOneCompleteRowPerRating) {
  Sandbox box;
  const Ended e = RunKvrate(box, {Args({"--csv", "--repeat", "2", "--only", "16"})});
  ASSERT_EQ(e.status, 0) << e.err;
  const std::vector<std::string> lines = kvrate_test::Lines(e.out);
  ASSERT_EQ(lines.size(), 3u) << e.out;
  EXPECT_EQ(lines[0],
            "schema,started,host,test,program,rating,copy,copies,processor,loops,"
            "dhrystones_per_second,seconds,copy_mips,rating_mips,outlier,warning,wall_seconds,"
            "user_seconds,system_seconds,processor_share,voluntary_switches,involuntary_switches,"
            "migrations,processor_at_start,processor_at_end,load_at_start,own_load_at_start,"
            "steal_percent,others_busy_processors,disturbed,disturbances");
  for (int i = 1; i <= 2; ++i)
    EXPECT_TRUE(std::regex_match(lines[i],
                                 std::regex("2,[0-9T:Z-]+," + HostName() + ",VELO\\*16,kv1\\.exe," +
                                            std::to_string(i) + ",1,1,,[0-9]+,.*,[01],.*")))
        << lines[i];
}

TEST(KvrateProgram, CopiesRunAtOnceEachInAWorkingFolderOfItsOwnAndLeaveNoFile) {
  Sandbox box;
  const Ended real = RunKvrate(box, {Args({"--json", "--copies", "2", "--only", "16"})});
  ASSERT_EQ(real.status, 0) << real.err;
  const json j = kvrate_test::ParsedJson(real.out);
  EXPECT_EQ(j["options"]["copies"], 2);
  const json& r = j["tests"]["velo16"]["ratings"][0];
  ASSERT_EQ(r["copies"].size(), 2u);
  EXPECT_EQ(r["copies"][0]["copy"], 1);
  EXPECT_EQ(r["copies"][1]["copy"], 2);
  EXPECT_EQ(r["mips"].get<float>(),
            static_cast<float>(double(r["copies"][0]["mips"].get<float>()) +
                               double(r["copies"][1]["mips"].get<float>())));
  ExpectNothingLeft(box);

  // Fakes say where they run: each copy in its own folder of one working folder.
  const std::string log = box.files.File("folders");
  kvrate_test::WriteProgram(box.files.File("kv1.exe"),
                            "#!/bin/sh\npwd >> \"$KV_LOG\"\n" +
                                kvrate_test::TakesItsTime("100000.000000") +
                                "printf 100000.000000 > 'KV&&VVVQ.$$$'\n");
  const Ended fake = RunKvrate(box, {{"--copies", "2", "--only", "16", "--programs",
                                      box.files.path(), "--no-history", "--quiet"},
                                     {{"KV_LOG", log}}});
  ASSERT_EQ(fake.status, 0) << fake.err;
  // A fake that ends at once spends most of its pass starting: it may be marked disturbed.
  EXPECT_EQ(fake.out.rfind("VELO*16 113.8 MIPS", 0), 0u) << fake.out;
  const std::vector<std::string> runs = kvrate_test::Lines(*kv::probe::ReadFile(log));
  ASSERT_EQ(runs.size(), 4u) << "a calibration and a test pass of each copy";
  const std::set<std::string> folders(runs.begin(), runs.end());
  ASSERT_EQ(folders.size(), 2u);
  const std::filesystem::path first = *folders.begin(), second = *folders.rbegin();
  EXPECT_EQ(first.parent_path(), second.parent_path());
  EXPECT_EQ(first.parent_path().parent_path(), std::filesystem::canonical(box.tmp.path()));
  EXPECT_TRUE(Has(first.parent_path().filename().string(), "kvrate-run."));
  ExpectNothingLeft(box);
}

TEST(KvrateProgram, ARelativeProgramsFolderIsTheOneMeantFromTheCurrentFolder) {
  Sandbox box;
  // The test programs beside the current folder, named from it as . and by a relative path.
  const std::filesystem::path bin = std::filesystem::path(KV_BIN_DIR);
  for (const auto& [cwd, folder] :
       {std::pair<std::string, std::string>{bin.string(), "."},
        std::pair<std::string, std::string>{bin.parent_path().string(), bin.filename().string()}}) {
    Launch launch{Args({"--quiet", "--only", "16", "--programs", folder})};
    launch.cwd = cwd;
    const Ended e = RunKvrate(box, launch);
    EXPECT_EQ(e.status, 0) << folder << ": " << e.err;
    EXPECT_EQ(e.out.rfind("VELO*16 ", 0), 0u) << e.out;
  }
}

TEST(KvrateProgram, APassBesideABusyLoopOnItsProcessorIsMarkedDisturbedAndStrictRefusesIt) {
  Sandbox box;
  // A busy loop bound to the processor the pass is bound to: the pass has half of it at most.
  // The last processor this test may use (under taskset it may use only some).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int processor = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &allowed)) processor = i;
  kvchild::Command spin;
  spin.function = [processor] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 1;
    volatile unsigned spins = 0;
    for (;;) spins = spins + 1;
  };
  spin.timeoutSeconds = 300;
  kvchild::Child loop(spin);
  ASSERT_TRUE(loop.Started());
  // It has run once it has used processor time of its own.
  EXPECT_TRUE(kvrate_test::WaitFor([&] { return kvrate_test::ProcessorTicks(loop.Pid()) > 0; }));
  const Ended e =
      RunKvrate(box, {Args({"--json", "--only", "16", "--pin", std::to_string(processor),
                            "--strict", "--seconds", "0.5"})});
  EXPECT_EQ(e.status, 8) << e.err;
  EXPECT_TRUE(Has(e.err, "kvrate: --strict: 1 of 1 pass disturbed")) << e.err;
  const json j = kvrate_test::ParsedJson(e.out);
  const json& rating = j["tests"]["velo16"]["ratings"][0];
  EXPECT_EQ(rating["disturbed"], true);
  bool share = false;
  for (const json& d : rating["disturbances"])
    if (d["reason"] == "share") {
      share = true;
      EXPECT_LT(d["value"].get<double>(), 0.95);
      EXPECT_TRUE(Has(d["text"].get<std::string>(), "% of a processor")) << d;
    }
  EXPECT_TRUE(share) << rating.dump(2);
  EXPECT_EQ(j["tests"]["velo16"]["disturbed_passes"], 1);
}

TEST(KvrateProgram, UntilStableThatFallsShortSaysSoAtTheEndAndStrictRefusesIt) {
  Sandbox box;
  // A fake whose passes alternate between two rates never gets within 1%.
  kvrate_test::WriteProgram(box.files.File("kv1.exe"),
                            "#!/bin/sh\n"
                            "if [ -e turn ]; then rm turn; r=100000.000000; else : > turn; "
                            "r=200000.000000; fi\n" +
                                kvrate_test::TakesItsTime("$r") + "printf $r > 'KV&&VVVQ.$$$'\n");
  const Ended e = RunKvrate(
      box, {{"--quiet", "--only", "16", "--until-stable", "1", "--max-repeat", "8", "--seconds",
             "0.1", "--programs", box.files.path(), "--no-history", "--strict"}});
  EXPECT_EQ(e.status, 8) << e.err;
  EXPECT_TRUE(Has(e.out, "VELO*16 not stable within +-1%")) << e.out;
  EXPECT_TRUE(Has(e.err, "VELO*16 not stable within +-1%")) << e.err;
}

struct BadOptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // what the one line starts with
  bool asNobody = false;
};

TEST(KvrateProgram, RefusesBadOptionsWithOneLineAndNoRating) {
  Sandbox box;
  kv::probe::WriteFile(box.files.File("plain"), "");
  std::filesystem::create_directory(box.files.File("locked"));
  chmod(box.files.File("locked").c_str(), 0555);
  const std::vector<BadOptionCase> cases = {
      {"unknown", {"--frobnicate"}, "kvrate: unknown option --frobnicate"},
      {"repeat zero", {"--repeat", "0"}, "kvrate: --repeat must be from 1 to 1000, not 0"},
      {"repeat word", {"--repeat", "x"}, "kvrate: --repeat takes a whole number"},
      {"copies zero", {"--copies", "0"}, "kvrate: --copies must be from 1 to 1024, not 0"},
      {"no such processor", {"--pin", "65535"}, "kvrate: --pin 65535: no such processor"},
      {"two formats", {"--json", "--csv"}, "kvrate: --json and --csv do not go together"},
      {"only 64", {"--only", "64"}, "kvrate: --only takes 16 or 32"},
      {"no seconds", {"--seconds", "0"}, "kvrate: --seconds must be from 0.1"},
      {"metrics folder missing",
       {"--prom", box.files.File("none/kirvello.prom")},
       "kvrate: --prom "},
      {"metrics folder a file",
       {"--prom", box.files.File("plain/kirvello.prom")},
       "kvrate: --prom "},
      {"metrics folder not writable",
       {"--prom", box.files.File("locked/kirvello.prom")},
       "kvrate: --prom ",
       true},
  };
  for (const BadOptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch{c.args};
    launch.asNobody = c.asNobody;
    const Ended e = RunKvrate(box, launch);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err.rfind(c.message, 0), 0u) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    ExpectNothingLeft(box);
  }
}

TEST(KvrateProgram, HelpListsTheOptionsAndExitStatusesAndVersionNamesTheProgram) {
  Sandbox box;
  const Ended help = RunKvrate(box, {{"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"--repeat N",     "--until-stable PCT",
                           "--max-repeat N", "--pin CPU|auto",
                           "--copies N|all", "--only 16|32",
                           "--seconds S",    "--json",
                           "--csv",          "--quiet",
                           "--programs DIR", "--help",
                           "--version",      "Exit status:\n",
                           "    0  ",        "    2  bad options",
                           "    3  ",        "    4  ",
                           "    5  ",        "  130  interrupted",
                           "Mann-Whitney"})
    EXPECT_TRUE(Has(help.out, part)) << part;
  const Ended version = RunKvrate(box, {{"--version"}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kvrate (Kirvello Lite) 1.00.12\n");
}

struct FailureCase {
  const char* name;
  const char* kv1;   // the fake kv1.exe's script; nullptr for none
  const char* kv34;  // the fake kv34.exe's script; nullptr for none
  int status;
  std::string message;  // the one line on standard error, after "kvrate: "
};

// A whole program that does nothing, where the failure lies before it runs.
constexpr const char* kScript = "#!/bin/sh\n";

TEST(KvrateProgram, EachFailureOfATestProgramEndsWithItsOwnStatus) {
  const std::vector<FailureCase> cases = {
      {"no programs", nullptr, nullptr, 3, "the test program kv1.exe is missing from DIR"},
      {"no 32-bit program", "#!/bin/sh\n", nullptr, 3,
       "the test program kv34.exe is missing from DIR"},
      {"no result",
       "#!/bin/sh\necho 'KV1.EXE: the work check failed; no rate written' >&2\nexit 2\n", kScript,
       4,
       "kv1.exe ended with status 2 and left no result in the VELO*16 calibration: KV1.EXE: the "
       "work check failed; no rate written"},
      {"not a rate", "#!/bin/sh\nprintf nan > 'KV&&VVVQ.$$$'\n", kScript, 4,
       "kv1.exe left a record that is not a rate in the VELO*16 calibration"},
      {"killed", "#!/bin/sh\nkill -SEGV $$\n", kScript, 4,
       "kv1.exe was killed by SIGSEGV in the VELO*16 calibration"},
      {"16-bit program not a program", "no program\n", kScript, 3,
       "the test program kv1.exe in DIR is damaged: it is not a program (no ELF header); "
       "install it again"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.kv1) kvrate_test::WriteProgram(box.files.File("kv1.exe"), c.kv1);
    if (c.kv34) kvrate_test::WriteProgram(box.files.File("KV34.EXE"), c.kv34);
    const Ended e = RunKvrate(box, {Args({"--programs", box.files.path()})});
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "kvrate: " +
                         std::regex_replace(c.message, std::regex("DIR"), box.files.path()) + "\n");
    ExpectNothingLeft(box);
  }
  Sandbox box;
  const Ended e = RunKvrate(box, {Args({"--programs", box.files.File("none")})});
  EXPECT_EQ(e.status, 3);
  EXPECT_EQ(e.err,
            "kvrate: the test programs' folder " + box.files.File("none") + " is not there\n");
}

// A stand-in whose 0.5 s test pass (8785000 loops at its calibrated rate) measures nothing a
// given number of times, as a short pass on a busy machine may: the pass runs again, three
// times in all, and only a pass that measures nothing in all three ends with status 4.
TEST(KvrateProgram, ATestPassThatMeasuredNothingRunsAgainAndOnlyThreeInARowAreStatus4) {
  const std::string kNothing =
      "kvrate: kv1.exe ended with status 2 in the VELO*16 test pass: KV1.EXE: the net time is "
      "not above zero; no rate measured";
  const std::string kAgain = kNothing + "; the pass runs again\n";
  const struct {
    int nothing;  // runs of the test pass that measure nothing
    int status;
    std::string out, err;
  } cases[] = {
      {2, 0, "VELO*16 10000.0 MIPS", kAgain + kAgain},
      {3, 4, "", kAgain + kAgain + kNothing + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nothing);
    Sandbox box;
    kv::probe::WriteFile(box.files.File("nothing"), std::to_string(c.nothing));
    kvrate_test::WriteProgram(
        box.files.File("kv1.exe"),
        "#!/bin/sh\n"
        "left=$(cat \"${0%/*}/nothing\")\n"
        "if [ \"$1\" = 8785000 ] && [ \"$left\" -gt 0 ]; then\n"
        "  echo $((left - 1)) > \"${0%/*}/nothing\"\n"
        "  : > 'KV&&VVVQ.$$$'\n"
        "  echo 'KV1.EXE: the net time is not above zero; no rate measured' >&2\n"
        "  exit 2\n"
        "fi\n" +
            kvrate_test::TakesItsTime("17570000.000000") +
            "printf 17570000.000000 > 'KV&&VVVQ.$$$'\n");
    const Ended e =
        RunKvrate(box, {Args({"--only", "16", "--quiet", "--programs", box.files.path()})});
    EXPECT_EQ(e.status, c.status);
    // Whether the stand-in's short pass had its processor is the machine's.
    EXPECT_TRUE(c.out.empty()
                    ? e.out.empty()
                    : std::regex_match(e.out, std::regex("VELO\\*16 10000\\.0 MIPS(; 1 of 1 "
                                                         "pass disturbed)?\n")))
        << e.out;
    EXPECT_EQ(e.err, c.err);
    EXPECT_EQ(kv::probe::ReadFile(box.files.File("nothing")), std::to_string(0) + "\n");
    ExpectNothingLeft(box);
  }
}

// A 32-bit program the kernel refuses: a whole 32-bit program of a machine no host of ours
// runs (the Motorola 68000), not damaged but not for this kernel; and a 32-bit program of
// this processor refused as a kernel without 32-bit support refuses it (marked a core file,
// which no loader takes, not even an emulator's).
TEST(KvrateProgram, A32BitProgramThatCannotStartLeavesVelo16RatedWithStatus5) {
  std::string otherMachine = kv::probe::ReadFile(Bin("kv34.exe")).value_or("");
  ASSERT_GT(otherMachine.size(), 20u);
  otherMachine[18] = 4;
  otherMachine[19] = 0;
  // kv34.exe itself as a core file: a whole 32-bit program of this processor that no loader
  // takes, so the kernel turns it away with ENOEXEC as one without 32-bit support does.
  std::string refused = kv::probe::ReadFile(Bin("kv34.exe")).value_or("");
  ASSERT_GT(refused.size(), 20u);
  refused[16] = 4;  // ET_CORE
  struct Case {
    const char* name;
    std::string kv34;
    const char* why;  // after "the 32-bit program cannot start on this host: "
    const char* reportWhy;
  };
  // A 32-bit program of another machine is not the 32-bit program of this one: refused before
  // any pass, never rated.
  {
    Sandbox box;
    std::filesystem::copy_file(Bin("kv1.exe"), box.files.File("kv1.exe"));
    kvrate_test::WriteProgram(box.files.File("kv34.exe"), otherMachine);
    const Ended e = RunKvrate(box, {Args({"--programs", box.files.path()})});
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.err, "kvrate: the test program kv34.exe in " + box.files.path() +
                         " is a 32-bit machine 4 program, not a 32-bit " +
                         (Has(e.err, "ARM program") ? "ARM" : "i386") +
                         " program of this machine's 32-bit mode: it is not the program of "
                         "VELO*32; install it again\n");
    EXPECT_EQ(e.out, "");
    ExpectNothingLeft(box);
  }
  const Case cases[] = {
      {"KernelWithout32BitSupport", refused,
       "the kernel refused it: it runs no 32-bit programs (Exec format error)",
       "the kernel\n                  refused it: it runs no 32-bit programs (Exec format "
       "error)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::filesystem::copy_file(Bin("kv1.exe"), box.files.File("kv1.exe"));
    kvrate_test::WriteProgram(box.files.File("kv34.exe"), c.kv34);
    const Ended e = RunKvrate(box, {Args({"--programs", box.files.path()})});
    EXPECT_EQ(e.status, 5);
    EXPECT_EQ(e.err, std::string("kvrate: VELO*32 is missing: the 32-bit program cannot start on "
                                 "this host: ") +
                         c.why + "\n");
    EXPECT_TRUE(Has(e.out, std::string("VELO*32  missing: the 32-bit program cannot start on "
                                       "this host: ") +
                               c.reportWhy))
        << e.out;
    EXPECT_TRUE(
        std::regex_search(e.out, std::regex("\nVELO\\*16 [0-9.]+ MIPS, VELO\\*32 missing(; 1 of 1 "
                                            "pass disturbed)?\n$")))
        << e.out;
    ExpectNothingLeft(box);
  }
}

TEST(KvrateProgram, CtrlCDuringAPassStopsTheTestProgramAndLeavesNoFile) {
  Sandbox box;
  kvrate_test::KvrateProcess kvrate(box, {{"--only", "16", "--seconds", "600", "--no-history"}});
  std::vector<pid_t> children;
  ASSERT_TRUE(kvrate_test::WaitFor([&] {
    children = kvrate_test::ChildrenOf(kvrate.Pid());
    return !children.empty();
  })) << "no test program started";
  ASSERT_EQ(kill(kvrate.Pid(), SIGINT), 0);
  const Ended e = kvrate.Wait(60);
  // kvrate ends by SIGINT itself, which a shell shows as status 130.
  EXPECT_EQ(e.signal, SIGINT);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "kvrate: interrupted; the test program is stopped and its files are gone\n");
  for (pid_t child : children) EXPECT_TRUE(kvrate_test::Gone(child)) << child;
  ExpectNothingLeft(box);
}

TEST(KvrateProgram, TermAndHupEndWithStatus130AndTheTestProgramsWholeGroup) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Sandbox box;
    // A test program that leaves a process of its own running.
    const std::string log = box.files.File("helper");
    kvrate_test::WriteProgram(box.files.File("kv1.exe"),
                              "#!/bin/sh\nsleep 600 &\necho $! > \"$KV_LOG.new\"\n"
                              "mv \"$KV_LOG.new\" \"$KV_LOG\"\nwait\n");
    kvrate_test::KvrateProcess kvrate(
        box, {{"--only", "16", "--programs", box.files.path(), "--no-history"}, {{"KV_LOG", log}}});
    ASSERT_TRUE(kvrate_test::WaitFor([&] { return kv::probe::ReadFile(log).has_value(); }));
    const pid_t helper = std::stoi(*kv::probe::ReadFile(log));
    ASSERT_EQ(kill(kvrate.Pid(), sig), 0);
    const Ended e = kvrate.Wait(60);
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 130);
    EXPECT_TRUE(kvrate_test::WaitFor([&] { return kvrate_test::Gone(helper); }))
        << "the test program's own process runs on";
    ExpectNothingLeft(box);
  }
}

// kvrate on a pseudo-terminal: everything it writes there, until it ends. With stdoutFile
// its standard output goes to that file instead, and only its standard error is the terminal.
std::string OnTerminal(const Sandbox& box, const std::vector<std::string>& args, bool noColor,
                       const std::string& stdoutFile, Ended* ended) {
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return "";
  }
  fcntl(terminal, F_SETFD, FD_CLOEXEC);  // the child's standard streams are its only copies
  kvchild::Command command;
  command.argv = {kvrate_test::KvratePath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.dir = box.cwd.path();
  command.env = {{"TMPDIR", box.tmp.path()},
                 {"HOME", box.home.path()},
                 {"NO_COLOR", noColor ? std::optional<std::string>("1") : std::nullopt}};
  command.in = command.out = command.err = kvchild::Stream::Descriptor(terminal);
  if (!stdoutFile.empty()) command.out = kvchild::Stream::File(stdoutFile);
  command.ownSession = true;
  command.timeoutSeconds = 300;
  kvchild::Child child(command);
  close(terminal);
  std::string text;
  char buffer[4096];
  // The terminal's reads end with EIO once kvrate and its children have closed it.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  *ended = child.Wait();
  return text;
}

TEST(KvrateProgram, OnATerminalProgressGoesToStandardErrorAndTheChartUnderTheReport) {
  const std::vector<std::string> args = Args({"--repeat", "2", "--only", "16"});
  {
    SCOPED_TRACE("both streams on the terminal");
    Sandbox box;
    Ended ended;
    const std::string seen = OnTerminal(box, args, false, "", &ended);
    EXPECT_EQ(ended.status, 0) << seen;
    EXPECT_TRUE(Has(seen, "\rVELO*16 calibration  ")) << seen;
    EXPECT_TRUE(Has(seen, "\rVELO*16 rating 2 of 2  [\x1b[32m")) << seen;
    EXPECT_TRUE(Has(seen, "VELO*16 in MIPS: o rating, x outlier, | median")) << seen;
    ExpectNothingLeft(box);
  }
  {
    SCOPED_TRACE("standard error alone on the terminal, NO_COLOR set");
    Sandbox box;
    Ended ended;
    const std::string report = box.files.File("report");
    const std::string seen = OnTerminal(box, args, true, report, &ended);
    EXPECT_EQ(ended.status, 0) << seen;
    EXPECT_TRUE(Has(seen, "\rVELO*16 rating 2 of 2  [")) << seen;
    EXPECT_FALSE(Has(seen, "\x1b")) << seen;
    EXPECT_FALSE(Has(seen, "MIPS, the median of 2 ratings")) << "the report on the terminal";
    const std::string out = kv::probe::ReadFile(report).value_or("");
    EXPECT_TRUE(Has(out, "VELO*16 ")) << out;
    EXPECT_FALSE(Has(out, "\r")) << "progress on standard output";
    EXPECT_FALSE(Has(out, "in MIPS: o rating")) << "a chart off a terminal";
    ExpectNothingLeft(box);
  }
}

}  // namespace
