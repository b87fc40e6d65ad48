// kxloggen --scenario: each abuse planted in ordinary traffic is raised by
// its rule with the planted subject, by the library and by the programs end
// to end, and nothing else above info is raised away from it.
#include "findings/Findings.h"
#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "tests/TestSupport.h"
#include "tests/tools/ProgramRun.h"
#include "tools/loggen/Scenarios.h"

#include <gtest/gtest.h>

namespace {

using kxtest::KxLog;
using kxtest::RunProgram;
using kxtest::TRun;

// The options kxloggen uses for a scenario by default.
TGenerateOptions ScenarioOptions(std::uint64_t seed) {
    // ProgramsPlantAndRaiseIt runs kxloggen without these options and compares its output with a
    // scenario built from them, so a change to the program's defaults must be repeated here.
    TGenerateOptions options;
    options.Records = 6000;
    options.Sessions = 1200;
    options.MaxLive = 100;
    options.Seed = seed;
    return options;
}

// Takes the scenario through a real file: the log is generated in memory, saved as s.log in the
// caller's folder and read back by the loader. Two loads into one folder would share that name, so
// the caller makes a folder for each seed.
std::unique_ptr<TSessions> Load(const TScenario& scenario, const TGenerateOptions& options,
                                kxtest::TempFolder& dir) {
    TMemoryStream stream;
    WriteScenario(stream, scenario, options);
    auto sessions = std::make_unique<TSessions>();
    LoadLogFile(AsciiToUtf16(dir.Write("s.log", stream.Bytes())), *sessions);
    return sessions;
}

class Scenario : public ::testing::TestWithParam<std::string> {};

TEST_P(Scenario, RaisesItsRuleWithThePlantedSubject) {
    for (const std::uint64_t seed : {1u, 7u}) {
        const TGenerateOptions options = ScenarioOptions(seed);
        const TScenario scenario = BuildScenario(GetParam(), options);
        kxtest::TempFolder dir;
        const auto sessions = Load(scenario, options, dir);
        const std::vector<TFinding> findings = FindFindings(*sessions, TFindingConfig());
        bool found = false;
        for (const TFinding& f : findings) {
            // Rule and subject must match in the same finding; its severity does not matter here.
            if (RuleInfo(f.Rule).Id == scenario.Rule && f.Subject == scenario.Subject)
                found = true;
            // Everything else above info is about the planted abuse.
            if (f.Severity > TSeverity::Info && f.Subject != scenario.Subject) {
                // The two time spans must overlap, and touching ends count. With a scenario from
                // 100 to 200, a finding from 150 to 250 passes, while one from 210 to 250 fails
                // because 210 is past 200.
                EXPECT_TRUE(f.Last >= scenario.First && f.First <= scenario.Last)
                    << RuleInfo(f.Rule).Id << " " << f.Subject << ": " << f.Evidence;
            }
        }
        EXPECT_TRUE(found) << GetParam() << " seed " << seed;
    }
}

TEST_P(Scenario, ProgramsPlantAndRaiseIt) {
    kxtest::TempFolder dir;
    const std::string path = dir.File(GetParam() + ".log");
    const TRun gen = RunProgram("kxloggen", {"--scenario", GetParam(), "-o", path});
    // The later steps need the log and the output of this run, so a failure ends the test here.
    ASSERT_EQ(gen.Exit, 0) << gen.Err;
    const TScenario scenario = BuildScenario(GetParam(), ScenarioOptions(1));
    // Compares from the marker to the end of the output, so this must be the last thing printed;
    // what comes before it is ignored.
    EXPECT_EQ(gen.Out.substr(gen.Out.find("; kxlog findings raises ")),
              "; kxlog findings raises " + scenario.Rule + " on " + scenario.Subject + "\n");
    const TRun r = KxLog({"findings", "--rule", scenario.Rule, path});
    EXPECT_EQ(r.Exit, 3) << r.Err;
    // The tabs on both sides make rule and subject match as whole neighbouring columns, not as
    // parts of longer ones.
    EXPECT_NE(r.Out.find("\t" + scenario.Rule + "\t" + scenario.Subject + "\t"), std::string::npos) << r.Out;
}

// The scenario's name becomes the test's suffix, and GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(All, Scenario, ::testing::ValuesIn(ScenarioNames()),
                         [](const auto& param) { return param.param; });

TEST(Scenarios, PlainOutputRaisesNothingAboveInfo) {
    kxtest::TempFolder dir;
    for (const std::string seed : {"1", "2", "3"}) {
        const std::string path = dir.File("plain" + seed + ".log");
        ASSERT_EQ(RunProgram("kxloggen", {"--seed", seed, "-o", path}).Exit, 0);
        const TRun r = KxLog({"findings", path});
        EXPECT_EQ(r.Exit, 0) << r.Out;
        EXPECT_EQ(r.Out, "");
    }
}

TEST(Scenarios, UnknownScenarioIsAUsageError) {
    kxtest::TempFolder dir;
    const TRun r = RunProgram("kxloggen", {"--scenario", "heist", "-o", dir.File("x.log")});
    EXPECT_EQ(r.Exit, 2);
    // Searching backwards from position 0 can match only at the very start, so the message must
    // come first but more text may follow.
    EXPECT_EQ(r.Err.rfind("kxloggen: invalid value for --scenario: heist\n", 0), 0u) << r.Err;
}

} // namespace
