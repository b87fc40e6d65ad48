// The configuration file of the finding rules: settings over the defaults,
// rules turned off, suppressed subjects, and a clear error with the line for
// anything it cannot use.
#include "findings/FindingRules.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The text mixes in a comment, a blank line, an indented key, a CR at a line's end and spaces
// around a comma, and none of these may reach the values.
TEST(FindingConfig, ReadsSettingsOverTheDefaults) {
    const TFindingConfig c = ParseFindingConfig("# thresholds\n"
                                                "\n"
                                                "  login-burst.requests = 25  \r\n"
                                                "login-burst.paths = /Login , /auth/sso\n"
                                                "after-destroy.grace_s=0.5\n"
                                                "family-switch.enabled = no\n"
                                                "suppress = several-networks 4dKxq Z\n");
    EXPECT_EQ(c.LoginRequests, 25);
    // Paths come back in lower case and trimmed at the commas, so "/Login " is stored as "/login".
    EXPECT_EQ(c.LoginPaths, (std::vector<std::string>{"/login", "/auth/sso"}));
    EXPECT_EQ(c.AfterDestroyGraceS, 0.5);
    // The text does not set this one, so it shows that reading starts from the defaults.
    EXPECT_EQ(c.LoginWindowS, 60);
    EXPECT_FALSE(c.Enabled(TRule::FamilySwitch));
    EXPECT_TRUE(c.Enabled(TRule::SeveralNetworks));
    // The subject is everything after the rule's id, inner space included, and it is suppressed
    // for the named rule alone.
    EXPECT_TRUE(c.IsSuppressed(TRule::SeveralNetworks, "4dKxq Z"));
    EXPECT_FALSE(c.IsSuppressed(TRule::FamilySwitch, "4dKxq Z"));
}

// The texts are compared as well as the fields, so a setting that is written but not read back
// shows up as a difference. The value 123.25 is exact in binary and allows plain equality.
TEST(FindingConfig, FormatReadsBackTheSame) {
    TFindingConfig c;
    c.ChurnWindowS = 123.25;
    c.AutomationAgents = 9;
    c.Crawlers = {"mybot"};
    c.Disabled = {TRule::SiteBurst};
    c.Suppressed = {{TRule::LoginBurst, "203.0.113.9"}};
    const std::string text = FormatFindingConfig(c);
    const TFindingConfig back = ParseFindingConfig(text);
    EXPECT_EQ(FormatFindingConfig(back), text);
    EXPECT_EQ(back.ChurnWindowS, 123.25);
    EXPECT_EQ(back.Crawlers, c.Crawlers);
    EXPECT_TRUE(back.IsSuppressed(TRule::LoginBurst, "203.0.113.9"));
    // Settings left at their defaults are not written, so an unchanged configuration gives an
    // empty text.
    EXPECT_EQ(FormatFindingConfig(TFindingConfig()), "");
}

struct BadCase {
    std::string name;
    std::string text;
    std::string message;
};

class BadConfig : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadConfig, NamesTheLine) {
    // The message is compared in full, hence the try block instead of EXPECT_THROW. FAIL() returns
    // from the test when the text is accepted, and an exception of another type escapes and fails
    // it too.
    try {
        ParseFindingConfig(GetParam().text);
        FAIL() << "accepted";
    } catch (const EFindingConfigError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadConfig,
    ::testing::Values(
        BadCase{"no_equals", "# c\nlogin-burst.requests 5\n", "line 2: expected KEY = VALUE, not 'login-burst.requests 5'"},
        BadCase{"unknown_setting", "login-burst.request = 5", "line 1: unknown setting 'login-burst.request'"},
        BadCase{"unknown_rule", "x.enabled = no", "line 1: unknown rule 'x'"},
        BadCase{"enabled_value", "automation.enabled = off",
                "line 1: automation.enabled needs yes or no, not 'off'"},
        BadCase{"count_zero", "\n\nid-churn.resets = 0",
                "line 3: id-churn.resets needs a whole number from 1 to 1000000000, not '0'"},
        BadCase{"count_fraction", "id-churn.resets = 2.5",
                "line 1: id-churn.resets needs a whole number from 1 to 1000000000, not '2.5'"},
        BadCase{"seconds_negative", "login-burst.window_s = -1",
                "line 1: login-burst.window_s needs a number from 0 to 316224000, not '-1'"},
        BadCase{"seconds_nan", "login-burst.window_s = nan",
                "line 1: login-burst.window_s needs a number from 0 to 316224000, not 'nan'"},
        BadCase{"empty_value", "long-lived.hours =", "line 1: 'long-lived.hours' has no value"},
        BadCase{"empty_entry", "login-burst.paths = login,,x", "line 1: login-burst.paths has an empty entry"},
        BadCase{"suppress_without_subject", "suppress = automation",
                "line 1: suppress needs a rule and a subject"},
        BadCase{"suppress_unknown_rule", "suppress = nope 1.2.3.4", "line 1: unknown rule 'nope'"},
        BadCase{"not_utf8", "login-burst.paths = \xff\xfe", "line 1: the line is not valid UTF-8"},
        BadCase{"nul", std::string("login-burst.paths = a\0b", 23), "line 1: the line holds a NUL byte"},
        BadCase{"control_shown_safely", "\x1b[31m = 1", "line 1: unknown setting '?[31m'"}),
    kxtest::CaseName());

TEST(FindingConfig, RefusesAnOversizedText) {
    // One byte over the limit, and all of it a comment, so nothing but the size can be refused.
    EXPECT_THROW(ParseFindingConfig(std::string(kMaxConfigBytes + 1, '#')), EFindingConfigError);
}

TEST(FindingConfig, FileErrorsStartWithThePath) {
    kxtest::TempFolder dir;
    const std::string path = dir.File("f.conf");
    try {
        LoadFindingConfig(path);
        FAIL();
    } catch (const EFindingConfigError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot be opened");
    }
    const std::string text = "site-burst.deviations = 3\nsite-burst.min_minutes = x\n";
    dir.Write("f.conf", std::vector<unsigned char>(text.begin(), text.end()), text.size());
    try {
        LoadFindingConfig(path);
        FAIL();
    } catch (const EFindingConfigError& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": line 2: site-burst.min_minutes needs a whole number from 1 to 1000000000, not 'x'");
    }
}

TEST(FindingConfig, SeverityTexts) {
    for (const TSeverity s : {TSeverity::Info, TSeverity::Low, TSeverity::Medium, TSeverity::High})
        EXPECT_EQ(ParseSeverity(SeverityText(s)), s);
    // Severity texts are matched with their case.
    EXPECT_FALSE(ParseSeverity("HIGH"));
    for (const TRule r : AllRules())
        EXPECT_EQ(RuleById(RuleInfo(r).Id), r);
}

} // namespace
