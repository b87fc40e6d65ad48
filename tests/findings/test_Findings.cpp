// The finding rules against small logs: each rule found on the log that
// plants it (with the planted subject and severity) and not on clean
// traffic, the thresholds at their boundary, and the native pass against
// every rule's SQL statement on every log here.
#include "findings/Findings.h"
#include "findings/RuleSql.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"
#include "session_log/LogWriter.h"
#include "TestSupport.h"
#include "tests/findings/FindingsFixture.h"

#include "platform/Stream.h"
#include "platform/TextConv.h"
#include "session_log/Loader.h"
#include "tools/loggen/Scenarios.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using namespace kxtest;

// Sessions of one record each, a Created one: from address at the given
// seconds, with the given agent.
Records NewSessions(const std::u16string& prefix, int count, const std::u16string& address, double start,
                    double step, const std::u16string& path = u"/", const std::u16string& agent = u"Mozilla/5.0") {
    // Ids run from prefix0 to prefix(count - 1), so each record opens a session of its own. The
    // last one falls at start + (count - 1) * step: eleven at step 5 span 50 seconds.
    Records r;
    for (int i = 0; i < count; ++i)
        r.push_back(Record(sekCreated, prefix + AsciiToUtf16(std::to_string(i)), At(start + i * step))
                        .Address(address)
                        .Path(path)
                        .Browser(u"Browser", agent));
    return r;
}

// Requests of one session from address, step seconds apart.
Records Requests(const std::u16string& id, int count, const std::u16string& address, double start, double step,
                 const std::u16string& path = u"/") {
    // No Created record is added here. Callers put one in front where the id should be known to
    // the log.
    Records r;
    for (int i = 0; i < count; ++i)
        r.push_back(Record(sekRequest, id, At(start + i * step)).Address(address).Path(path));
    return r;
}

// A Reset Id chain id0 -> id1 -> ... with `resets` Reset Ids step seconds
// apart, each new id used at once.
Records Chain(const std::u16string& prefix, int resets, double start, double step) {
    // With four resets at step 100 from 0, the resets fall at 100, 200, 300 and 400 seconds and
    // the chain holds five ids, x0 to x4. One address throughout keeps the network rules out of
    // it.
    Records r{Record(sekCreated, prefix + u"0", At(start)).Address(u"203.0.113.40")};
    for (int i = 0; i < resets; ++i) {
        const std::u16string from = prefix + AsciiToUtf16(std::to_string(i));
        const std::u16string to = prefix + AsciiToUtf16(std::to_string(i + 1));
        r.push_back(Record(sekResetId, from, At(start + (i + 1) * step)).Address(u"203.0.113.40").NewId(to));
        // The request one second after the reset is what puts the new id to use. The old id is not
        // used again, so the chain plants no use of an old id.
        r.push_back(Record(sekRequest, to, At(start + (i + 1) * step + 1)).Address(u"203.0.113.40"));
    }
    return r;
}

// A minute-by-minute background for the site-wide rule: one session with
// two requests each minute for 12 minutes, from 20 minutes after noon.
Records Background() {
    // The requests fall at seconds 10 and 20 of the minutes 12:20 to 12:31, well inside each
    // minute, so rounding of stamps cannot move them to a neighbour.
    Records r{Record(sekCreated, u"bg", At(1200)).Address(u"198.51.100.9")};
    for (int m = 0; m < 12; ++m) {
        r.push_back(Record(sekRequest, u"bg", At(1200 + m * 60 + 10)).Address(u"198.51.100.9"));
        r.push_back(Record(sekRequest, u"bg", At(1200 + m * 60 + 20)).Address(u"198.51.100.9"));
    }
    return r;
}

// `count` requests of session "bg" in the minute from 20:05 after noon.
Records Surge(int count) {
    // The requests start at 12:25:30, half a second apart, so up to 60 of them stay within the
    // minute. The background adds its own two: Surge(8) makes a minute of 10.
    Records r;
    for (int i = 0; i < count; ++i)
        r.push_back(Record(sekRequest, u"bg", At(1200 + 5 * 60 + 30 + i * 0.5)).Address(u"198.51.100.9"));
    return r;
}

struct PlantCase {
    std::string name;
    Records records;
    TRule rule;
    std::string subject;    // empty: the rule finds nothing
    // Not looked at when the subject is empty.
    TSeverity severity = TSeverity::Info;
    // Minutes. The cases built below leave it at 20, which the idle and unknown id cases count on.
    std::int32_t timeout = 20;
};

std::vector<PlantCase> PlantCases() {
    const Records clean = CleanTraffic();
    std::vector<PlantCase> cases;
    auto add = [&](std::string name, Records planted, TRule rule, std::string subject,
                   TSeverity severity = TSeverity::Info) {
        // The clean records come first in the log although the planted ones may carry earlier
        // stamps, so the records are not in time order as a whole.
        cases.push_back({std::move(name), clean + planted, rule, std::move(subject), severity});
    };
    // A session used from a second network, and one going back and forth.
    add("networks_two", {Record(sekCreated, u"v", At(0)).Address(u"10.1.1.1"),
                         Record(sekRequest, u"v", At(5)).Address(u"10.1.1.200"),
                         Record(sekRequest, u"v", At(9)).Address(u"172.16.9.9")},
        TRule::SeveralNetworks, "v", TSeverity::Low);
    add("networks_alternating", {Record(sekCreated, u"v", At(0)).Address(u"10.1.1.1"),
                                 Record(sekRequest, u"v", At(5)).Address(u"172.16.9.9"),
                                 Record(sekRequest, u"v", At(9)).Address(u"10.1.1.2")},
        TRule::SeveralNetworks, "v", TSeverity::High);
    // Both addresses share their first four groups, 2001:db8:0:1, and so are one /64 network.
    add("networks_ipv6_same_64", {Record(sekCreated, u"v", At(0)).Address(u"2001:db8:0:1::1"),
                                  Record(sekRequest, u"v", At(5)).Address(u"2001:db8:0:1:ffff::9")},
        TRule::SeveralNetworks, "");
    add("family", {Record(sekCreated, u"f", At(0)).Address(u"10.1.1.1"),
                   Record(sekRequest, u"f", At(5)).Address(u"2001:db8::1")},
        TRule::FamilySwitch, "f", TSeverity::Info);
    // An IPv4-mapped address counts as the IPv4 address it holds, so there is no change of family.
    add("family_mapped_is_ipv4", {Record(sekCreated, u"f", At(0)).Address(u"10.1.1.1"),
                                  Record(sekRequest, u"f", At(5)).Address(u"::ffff:10.1.1.1")},
        TRule::FamilySwitch, "");
    add("agent", {Record(sekCreated, u"a1", At(0)).Address(u"10.2.2.2").Browser(u"Firefox", u"Mozilla/5.0 A"),
                  Record(sekResetId, u"a1", At(30)).Address(u"10.2.2.2").NewId(u"A2"),
                  Record(sekCreated, u"a2", At(40)).Address(u"10.2.2.3").Browser(u"curl", u"curl/8.0")},
        TRule::AgentChanged, "a1", TSeverity::Medium);
    add("agent_other_network",
        {Record(sekCreated, u"a1", At(0)).Address(u"10.2.2.2").Browser(u"Firefox", u"Mozilla/5.0 A"),
         Record(sekResetId, u"a1", At(30)).Address(u"10.2.2.2").NewId(u"a2"),
         Record(sekCreated, u"a2", At(40)).Address(u"10.9.9.3").Browser(u"curl", u"curl/8.0")},
        TRule::AgentChanged, "a1", TSeverity::High);
    // The request comes 2.1 seconds after the Destroyed record, and 1.9 seconds after it in the
    // next case. The default grace lies between the two.
    add("after_destroy", {Record(sekCreated, u"d", At(0)), Record(sekDestroyed, u"d", At(10)),
                          Record(sekRequest, u"d", At(12.1))},
        TRule::AfterDestroy, "d", TSeverity::High);
    add("after_destroy_within_grace", {Record(sekCreated, u"d", At(0)), Record(sekDestroyed, u"d", At(10)),
                                       Record(sekRequest, u"d", At(11.9))},
        TRule::AfterDestroy, "");
    add("old_id", {Record(sekCreated, u"o", At(0)), Record(sekResetId, u"o", At(10)).NewId(u"o2"),
                   Record(sekRequest, u"o2", At(11)), Record(sekRequest, u"o", At(12.1))},
        TRule::OldIdUsed, "o", TSeverity::Low);
    // Coming from another network than the session's earlier records turns the low finding of the
    // case before into a high one.
    add("old_id_other_network",
        {Record(sekCreated, u"o", At(0)), Record(sekResetId, u"o", At(10)).NewId(u"o2"),
         Record(sekRequest, u"o2", At(11)), Record(sekRequest, u"o", At(30)).Address(u"172.20.1.1")},
        TRule::OldIdUsed, "o", TSeverity::High);
    add("old_id_within_grace", {Record(sekCreated, u"o", At(0)), Record(sekResetId, u"o", At(10)).NewId(u"o2"),
                                Record(sekRequest, u"o", At(11.9))},
        TRule::OldIdUsed, "");
    add("churn_four_resets", Chain(u"x", 4, 0, 100), TRule::IdChurn, "x0", TSeverity::Medium);
    add("churn_three_resets", Chain(u"x", 3, 0, 100), TRule::IdChurn, "");
    // From the first reset to the fourth it takes 3 * 201 = 603 seconds, against 300 at step 100.
    // The count is the same, so the window alone decides.
    add("churn_four_resets_slowly", Chain(u"x", 4, 0, 201), TRule::IdChurn, "");
    // A tenth of a second on either side of the 20 minutes, not the exact limit: stamps are
    // fractions of a day in a double, and rounding could tip an exact one either way.
    add("idle", {Record(sekCreated, u"i", At(0)), Record(sekRequest, u"i", At(20 * 60 + 0.1))},
        TRule::IdleBeyondTimeout, "i", TSeverity::Medium);
    add("idle_within_timeout", {Record(sekCreated, u"i", At(0)), Record(sekRequest, u"i", At(20 * 60 - 0.1))},
        TRule::IdleBeyondTimeout, "");
    // The last request is at 600 + 54 * 600 = 33000 seconds, about 9.2 hours after the start. The
    // steps of ten minutes stay below the timeout, so the session is long but not idle.
    add("long_lived", Records{Record(sekCreated, u"l", At(0))} + Requests(u"l", 55, u"10.0.0.1", 600, 600),
        TRule::LongLived, "l", TSeverity::Low);
    // Here the last request is at 28200 seconds, about 7.8 hours, which is below the default
    // limit.
    add("long_lived_below", Records{Record(sekCreated, u"l", At(0))} + Requests(u"l", 47, u"10.0.0.1", 600, 600),
        TRule::LongLived, "");
    // No Created record for "u" exists. The clean traffic starts the log at noon, so a request at
    // 21 minutes lies beyond the 20-minute timeout from there, and one at 19 minutes within it.
    add("unknown", {Record(sekRequest, u"u", At(21 * 60)).Address(u"192.0.2.99")}, TRule::UnknownId, "u",
        TSeverity::Medium);
    add("unknown_within_timeout", {Record(sekRequest, u"u", At(19 * 60)).Address(u"192.0.2.99")},
        TRule::UnknownId, "");
    {
        Records five;
        for (int i = 0; i < 5; ++i)
            five.push_back(Record(sekRequest, u"u" + AsciiToUtf16(std::to_string(i)), At(21 * 60 + i))
                               .Address(u"192.0.2.99"));
        add("unknown_five_from_one_address", five, TRule::UnknownId, "u3", TSeverity::High);
        // Dropping u4 leaves u3 in place, so both cases ask for the same subject. It is still
        // found, but four unknown ids from one address no longer make it high.
        five.pop_back();
        add("unknown_four_from_one_address", five, TRule::UnknownId, "u3", TSeverity::Medium);
    }
    add("id_parameter", {Record(sekCreated, u"p", At(0)).Content({u"q=shoes", u"JSESSIONID=abc123"})},
        TRule::IdInParameter, "p", TSeverity::High);
    // The name has to match as a whole: "sid" as a value does not count, and neither does a name
    // that merely begins with it.
    add("id_parameter_only_in_value", {Record(sekCreated, u"p", At(0)).Content({u"q=sid", u"sidebar=1"})},
        TRule::IdInParameter, "");
    // Eleven requests in 50 seconds, within the default window of 60. The upper-case L shows that
    // paths are matched without regard to case. The subject is the address, not a session.
    add("login_eleven", NewSessions(u"s", 11, u"203.0.113.9", 0, 5, u"/account/Login"), TRule::LoginBurst,
        "203.0.113.9", TSeverity::High);
    // Ten requests are still allowed: the count has to go above the limit.
    add("login_ten", NewSessions(u"s", 10, u"203.0.113.9", 0, 5, u"/account/Login"), TRule::LoginBurst, "");
    // Paths are searched sixteen bytes at a time: a login path across two
    // of them, at a path's very end, and in a path longer than the room
    // kept for one.
    add("login_eleven_across_sixteen_bytes", NewSessions(u"s", 11, u"203.0.113.9", 0, 5, u"/abcdefghijklm/LoGiN/x"),
        TRule::LoginBurst, "203.0.113.9", TSeverity::High);
    // The match takes offsets 27 to 33 of a 34-character path, so it ends in the two characters
    // left over after two full blocks of sixteen.
    add("login_eleven_at_the_end", NewSessions(u"s", 11, u"203.0.113.9", 0, 5, u"/abcdefghijklmnopqrstuvwxyz/signIN"),
        TRule::LoginBurst, "203.0.113.9", TSeverity::High);
    // The path has 1 + 600 + 7 = 608 characters, with the match at its end.
    add("login_eleven_in_long_paths",
        NewSessions(u"s", 11, u"203.0.113.9", 0, 5, u"/" + std::u16string(600, u'a') + u"/SIGNIN"), TRule::LoginBurst,
        "203.0.113.9", TSeverity::High);
    // The eleventh request falls inside the window, but its path stops one letter short of
    // "/login", so ten matches remain.
    add("login_ten_and_a_cut_one", NewSessions(u"s", 10, u"203.0.113.9", 0, 5, u"/account/Login") +
                                       NewSessions(u"t", 1, u"203.0.113.9", 50, 5, u"/abcdefghijklmnopqrstuvwxyz/logi"),
        TRule::LoginBurst, "");
    // From the first to the eleventh it takes 10 * 6.1 = 61 seconds, just over the window, so no
    // more than ten fall into one.
    add("login_eleven_slowly", NewSessions(u"s", 11, u"203.0.113.9", 0, 6.1, u"/signin"), TRule::LoginBurst, "");
    // The Created record counts as a request: with it there are 101 in 50.5 seconds. The next case
    // has exactly 100 and finds nothing.
    add("automation_fast", Records{Record(sekCreated, u"b", At(0)).Address(u"203.0.113.50")} +
                               Requests(u"b", 100, u"203.0.113.50", 1, 0.5),
        TRule::Automation, "203.0.113.50", TSeverity::Medium);
    add("automation_fast_below", Records{Record(sekCreated, u"b", At(0)).Address(u"203.0.113.50")} +
                                     Requests(u"b", 99, u"203.0.113.50", 1, 0.5),
        TRule::Automation, "");
    {
        // With two cores the sessions are walked in two ranges, cut in the
        // file's middle, and an address's facts joined afterwards: here 102
        // requests within a minute, half before the cut and half after it
        // among thirty other addresses.
        auto others = [](int from, int to, double at) {
            // Sessions f<from> up to f<to - 1>, each from an address of its own and all at the
            // same moment, so none of them comes near a limit.
            Records r;
            for (int i = from; i < to; ++i)
                r = r + NewSessions(u"f" + AsciiToUtf16(std::to_string(i)), 1,
                                    u"198.18.0." + AsciiToUtf16(std::to_string(i + 1)), at, 1);
            return r;
        };
        // Of the 16 + 71 + 61 = 148 records, those of the first twenty other addresses are numbers
        // 68 to 87, and the middle falls among them. Each half holds 51 requests of the address,
        // below the limit; joined they are 102 within 51 seconds.
        const Records split = NewSessions(u"x", 51, u"203.0.113.51", 0, 0.5) + others(0, 20, 26) +
                              NewSessions(u"y", 51, u"203.0.113.51", 26, 0.5) + others(20, 30, 52);
        add("automation_fast_across_the_file", split, TRule::Automation, "203.0.113.51", TSeverity::Medium);
    }
    {
        // 101 requests over 100 seconds, no 101 within a minute; the
        // Destroyed records among them are no requests.
        Records destroyed;
        for (int i = 0; i < 50; ++i)
            destroyed.push_back(Record(sekDestroyed, u"b", At(30)).Address(u"203.0.113.50"));
        // About 61 of the requests fit into a minute. With the fifty Destroyed records at second
        // 30 counted in, it would be over 100.
        add("automation_fast_below_with_other_records_between",
            Records{Record(sekCreated, u"b", At(0)).Address(u"203.0.113.50")} +
                Requests(u"b", 50, u"203.0.113.50", 1, 1) + destroyed + Requests(u"b", 50, u"203.0.113.50", 51, 1),
            TRule::Automation, "");
    }
    // The same traffic as in the fast case. A known crawler in the agent text does not hide the
    // finding but lowers it from medium to info.
    add("automation_crawler",
        Records{Record(sekCreated, u"b", At(0)).Address(u"203.0.113.50").Browser(u"bot", u"Mozilla/5.0 (compatible; Googlebot/2.1)")} +
            Requests(u"b", 100, u"203.0.113.50", 1, 0.5),
        TRule::Automation, "203.0.113.50", TSeverity::Info);
    // Twenty sessions of one record each, 30 seconds apart, are far too slow for the request
    // limit, so the number of single-request sessions is what is found. Nineteen are not enough.
    add("automation_single_sessions", NewSessions(u"n", 20, u"203.0.113.60", 0, 30), TRule::Automation,
        "203.0.113.60", TSeverity::Low);
    add("automation_single_sessions_below", NewSessions(u"n", 19, u"203.0.113.60", 0, 30), TRule::Automation, "");
    {
        Records agents;
        // One session a minute, each with its own agent text. Six agents from one address are
        // found and, after the pop_back, five are not.
        for (int i = 0; i < 6; ++i)
            agents = agents + NewSessions(u"g" + AsciiToUtf16(std::to_string(i)), 1, u"203.0.113.70", i * 60.0, 1,
                                          u"/", u"Agent/" + AsciiToUtf16(std::to_string(i)));
        add("automation_agents", agents, TRule::Automation, "203.0.113.70", TSeverity::Low);
        agents.pop_back();
        add("automation_agents_below", agents, TRule::Automation, "");
    }
    // Addresses compared as texts, networks as numbers: case and the
    // IPv4-mapped form do not make another network, a long address that
    // is no IP address is one address, and one that differs at its end
    // another.
    add("networks_ipv6_case", {Record(sekCreated, u"v", At(0)).Address(u"2001:DB8:0:1::1"),
                               Record(sekRequest, u"v", At(5)).Address(u"2001:db8:0:1::2")},
        TRule::SeveralNetworks, "");
    add("networks_mapped_upper_case", {Record(sekCreated, u"v", At(0)).Address(u"::FFFF:10.1.1.1"),
                                       Record(sekRequest, u"v", At(5)).Address(u"10.1.1.2"),
                                       Record(sekRequest, u"v", At(9)).Address(u"::ffff:10.1.2.2")},
        TRule::SeveralNetworks, "v", TSeverity::Low);
    {
        // The two differ in their 60th character alone, so a comparison of a shortened text would
        // take them for one address.
        const std::u16string longA(60, u'a'), longB = std::u16string(59, u'a') + u"b";
        Records same{Record(sekCreated, u"w", At(0)).Address(longA).Path(u"/login")};
        Records alternating = same, emptyAndLong{Record(sekCreated, u"w", At(0)).Address(u"").Path(u"/login")};
        // With the Created record there are eleven logins. Alternating, the even positions 0 to 10
        // give six to one address and the odd ones five to the other, so neither passes ten; taken
        // as one address they would.
        for (int i = 1; i <= 10; ++i) {
            same.push_back(Record(sekRequest, u"w", At(i)).Address(longA).Path(u"/login"));
            alternating.push_back(Record(sekRequest, u"w", At(i)).Address(i % 2 ? longB : longA).Path(u"/login"));
            emptyAndLong.push_back(Record(sekRequest, u"w", At(i)).Address(i % 2 ? longA : u"").Path(u"/login"));
        }
        add("login_eleven_from_a_long_address", same, TRule::LoginBurst, Utf16ToUtf8(longA), TSeverity::High);
        add("login_eleven_from_two_long_addresses", alternating, TRule::LoginBurst, "");
        add("login_eleven_from_an_empty_and_a_long_address", emptyAndLong, TRule::LoginBurst, "");
    }
    // Field lists split at CR LF and at "; ", names before '='.
    add("id_parameter_after_semicolon", {Record(sekCreated, u"p", At(0)).Content({u"q=1; Sid=2"})},
        TRule::IdInParameter, "p", TSeverity::High);
    // An entry without '=' is a name as a whole, and a Request record is examined like a Created
    // one.
    add("id_parameter_bare_name", {Record(sekRequest, u"p", At(0)).Content({u"x=1", u"PHPSESSID"})},
        TRule::IdInParameter, "p", TSeverity::High);
    // Without the space the semicolon belongs to the value, so "q=1;sid=2" is the single field q.
    add("id_parameter_semicolon_without_space", {Record(sekCreated, u"p", At(0)).Content({u"q=1;sid=2", u"sid2"})},
        TRule::IdInParameter, "");
    // An entry's own line breaks split it too; an empty entry, one ending
    // in a separator or a line break's first half, and a separator at an
    // entry's start name nothing.
    add("id_parameter_on_an_entry_s_second_line", {Record(sekCreated, u"p", At(0)).Content({u"q=1\r\nSID=2"})},
        TRule::IdInParameter, "p", TSeverity::High);
    // The entry in front has 602 characters, and the name has to be found behind it in the second
    // part of the next entry.
    add("id_parameter_after_a_long_entry",
        {Record(sekCreated, u"p", At(0)).Content({std::u16string(600, u'q') + u"=1", u"x=1; Sid=2"})},
        TRule::IdInParameter, "p", TSeverity::High);
    add("id_parameter_odd_entries",
        {Record(sekCreated, u"p", At(0)).Content({u"", u"q=1; ", u"x=sid\r", u";sid=1", u"\nsid", u"sid\r"})},
        TRule::IdInParameter, "");
    // Two requests a minute: median 2, MAD 0, so the deviation is the square
    // root of 2 and a minute needs 2 + 5 * 1.414 = 9.07 requests.
    add("site_surge", Background() + Surge(30), TRule::SiteBurst, "2023-03-15 12:25", TSeverity::Medium);
    // Eight and the background's two make 10, above 9.07. The next case makes 9 and stays below.
    add("site_surge_just_above", Background() + Surge(8), TRule::SiteBurst, "2023-03-15 12:25",
        TSeverity::Medium);
    add("site_surge_just_below", Background() + Surge(7), TRule::SiteBurst, "");
    {
        // Half a millisecond before the next minute rounds into it.
        Records late = Background(), early = Background();
        // The late requests are written as 12:26:00.000 and join the two already in that minute.
        // The early ones round down to 12:25:59.999 and stay in 12:25.
        for (int i = 0; i < 30; ++i) {
            late.push_back(Record(sekRequest, u"bg", At(1200 + 5 * 60 + 59.9995)).Address(u"198.51.100.9"));
            early.push_back(Record(sekRequest, u"bg", At(1200 + 5 * 60 + 59.99949)).Address(u"198.51.100.9"));
        }
        add("site_surge_rounded_into_the_next_minute", late, TRule::SiteBurst, "2023-03-15 12:26", TSeverity::Medium);
        add("site_surge_at_the_end_of_its_minute", early, TRule::SiteBurst, "2023-03-15 12:25", TSeverity::Medium);
    }
    return cases;
}

using TAnswers = std::map<std::string, std::string>; // subject -> severity

// A map by subject leaves the order of the findings out of the comparison. Subject and severity
// are what is compared with SQL; evidence, counts and sessions are not.
TAnswers NativeAnswers(const std::vector<TFinding>& findings, TRule rule) {
    TAnswers answers;
    for (const TFinding& f : findings)
        if (f.Rule == rule)
            answers[f.Subject] = SeverityText(f.Severity);
    return answers;
}

TAnswers SqlAnswers(const TSessions& sessions, TRule rule, const TFindingConfig& config) {
    TLogQuery query(sessions);
    // The statement gets the registry's own timeout, so that it judges by the same limit as the
    // native pass.
    const TQueryTable table = query.Run(RuleSql(rule, config, sessions.SessionTimeout()));
    TAnswers answers;
    for (const auto& row : table.Rows)
        answers[row[0].Text] = row[1].Text;
    return answers;
}

// The case's records handed over to a registry as values, and the same
// records written to a log file and loaded from it: the pass reads the
// texts of the two in different ways.
struct PlantedRegistries {
    // Both registries get the case's timeout, one directly and one through the log file. With
    // different timeouts the idle and unknown id rules could answer differently for the two forms.
    explicit PlantedRegistries(const PlantCase& c) : handedOver(RegistryOf(c.records, c.timeout)) {
        const std::vector<TLogRecord> records(c.records.begin(), c.records.end());
        LoadLogFile(AsciiToUtf16(dir.Write("planted.log", LogBytes(records, 4, true, c.timeout))), loaded);
    }
    // The pointers lead into this object, so it has to outlive their use; the tests keep it in a
    // local variable.
    std::vector<std::pair<const char*, const TSessions*>> Each() const {
        return {{"handed over", handedOver.get()}, {"loaded", &loaded}};
    }

    // Declared before the loaded registry and therefore destroyed after it, so the folder outlives
    // the registry that was filled from it.
    TempFolder dir;
    std::unique_ptr<TSessions> handedOver;
    TSessions loaded;
};

class PlantedRule : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedRule, FindsThePlantedSubjectOnly) {
    const PlantCase& c = GetParam();
    const PlantedRegistries registries(c);
    for (const auto& [form, sessions] : registries.Each()) {
        // Names the form in a failure's message, since both run through the same lines.
        SCOPED_TRACE(form);
        const std::vector<TFinding> findings = FindFindings(*sessions, TFindingConfig());
        // The rule names the planted subject alone; no rule finds the clean
        // traffic's sessions.
        const TAnswers answers = NativeAnswers(findings, c.rule);
        if (c.subject.empty()) {
            // The text after << is evaluated on failure alone, when the map has an entry, so
            // begin() is not read on an empty map.
            EXPECT_TRUE(answers.empty()) << answers.begin()->first;
        } else {
            // ASSERT, because at() would throw for an absent subject.
            ASSERT_EQ(answers.count(c.subject), 1u);
            EXPECT_EQ(answers.at(c.subject), SeverityText(c.severity));
        }
        // Looks at the findings of every rule, not just the planted one. rfind with position 0
        // tests for a prefix, so a planted id must not begin with "c", nor a planted address with
        // 198.51.100., if some rule is to name it.
        for (const TFinding& f : findings)
            EXPECT_TRUE(f.Subject.rfind("c", 0) != 0 && f.Subject.rfind("198.51.100.", 0) != 0 &&
                        f.Subject != "192.0.2.10")
                << RuleInfo(f.Rule).Id << " found clean traffic: " << f.Subject;
    }
}

TEST_P(PlantedRule, NativeAgreesWithEveryRuleSql) {
    const PlantCase& c = GetParam();
    const PlantedRegistries registries(c);
    const TFindingConfig config;
    for (const auto& [form, sessions] : registries.Each()) {
        const std::vector<TFinding> findings = FindFindings(*sessions, config);
        // Every rule is compared on every case, so a log planted for one rule also checks that the
        // others give the same answer, which is often none.
        for (const TRule rule : AllRules())
            EXPECT_EQ(NativeAnswers(findings, rule), SqlAnswers(*sessions, rule, config))
                << form << ": " << RuleInfo(rule).Id;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, PlantedRule, ::testing::ValuesIn(PlantCases()), CaseName());

TEST(Findings, CleanTrafficRaisesNothing) {
    const auto sessions = RegistryOf(CleanTraffic());
    EXPECT_TRUE(FindFindings(*sessions, TFindingConfig()).empty());
}

TEST(Findings, FindingCarriesItsEvidenceAndSessions) {
    const auto sessions = RegistryOf(CleanTraffic() + Records{Record(sekCreated, u"v", At(0)).Address(u"10.1.1.1"),
                                                              Record(sekRequest, u"v", At(5)).Address(u"172.16.9.9"),
                                                              Record(sekRequest, u"v", At(9)).Address(u"10.1.1.2")});
    const std::vector<TFinding> findings = FindFindings(*sessions, TFindingConfig());
    ASSERT_EQ(findings.size(), 1u);
    const TFinding& f = findings[0];
    EXPECT_EQ(f.Count, 2);
    // Plain equality holds because the stamps are handed through from the records and not computed
    // anew.
    EXPECT_EQ(f.First, At(0));
    EXPECT_EQ(f.Last, At(9));
    EXPECT_EQ(f.Evidence, "networks 10.1.1.0/24, 172.16.9.0/24 (alternating)");
    ASSERT_EQ(f.Sessions.size(), 1u);
    EXPECT_EQ(f.Sessions[0].Id, "v");
    // The clean traffic has 3 * 4 + 4 = 16 records, so 18 is expected. Taking the size from the
    // fixture keeps this right when records are added there.
    EXPECT_EQ(f.Sessions[0].Seq, static_cast<std::int64_t>(CleanTraffic().size()) + 2);
}

TEST(Findings, ConfigurationChangesThresholdsTurnsRulesOffAndSuppresses) {
    // Six logins pass a limit of 5 but not the default, and "d" is used 3 seconds after its end,
    // beyond the default grace but within the 5 seconds set below.
    const auto sessions = RegistryOf(CleanTraffic() + NewSessions(u"s", 6, u"203.0.113.9", 0, 5, u"/auth") +
                                     Records{Record(sekCreated, u"d", At(0)), Record(sekDestroyed, u"d", At(10)),
                                             Record(sekRequest, u"d", At(13))});
    const TFindingConfig config = ParseFindingConfig("login-burst.paths = /AUTH\n"
                                                     "login-burst.requests = 5\n"
                                                     "after-destroy.grace_s = 5\n");
    // "/AUTH" in the configuration matches the path "/auth", since configured paths are stored in
    // lower case.
    EXPECT_EQ(NativeAnswers(FindFindings(*sessions, config), TRule::LoginBurst), (TAnswers{{"203.0.113.9", "high"}}));
    EXPECT_TRUE(NativeAnswers(FindFindings(*sessions, config), TRule::AfterDestroy).empty());
    for (const TRule rule : {TRule::LoginBurst, TRule::AfterDestroy})
        EXPECT_EQ(NativeAnswers(FindFindings(*sessions, config), rule), SqlAnswers(*sessions, rule, config));
    // The grace is back at its default here, so the use of "d" would be found again and the
    // suppress line is what removes it. The logins are still over the limit, but their rule is
    // off.
    EXPECT_TRUE(FindFindings(*sessions, ParseFindingConfig("login-burst.requests = 5\n"
                                                           "login-burst.paths = auth\n"
                                                           "login-burst.enabled = no\n"
                                                           "suppress = after-destroy d\n"))
                    .empty());
}

TEST(Findings, GeneratedTrafficAgreesWithSqlAndRaisesNothingAboveInfo) {
    // Several seeds, so that the agreement does not hang on one particular log.
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        TMemoryStream stream;
        TGenerateOptions options;
        options.Seed = seed;
        options.Records = 3000;
        options.Sessions = 400;
        GenerateLog(stream, options);
        kxtest::TempFolder dir;
        const std::string path = dir.Write("gen.log", stream.Bytes(), stream.Bytes().size());
        TSessions sessions;
        LoadLogFile(AsciiToUtf16(path), sessions);
        const TFindingConfig config;
        const std::vector<TFinding> findings = FindFindings(sessions, config);
        // Generated traffic may give findings of severity info, so the severity is checked and not
        // that the list is empty.
        for (const TFinding& f : findings)
            EXPECT_EQ(f.Severity, TSeverity::Info) << RuleInfo(f.Rule).Id << " " << f.Subject << ": " << f.Evidence;
        for (const TRule rule : AllRules())
            EXPECT_EQ(NativeAnswers(findings, rule), SqlAnswers(sessions, rule, config)) << RuleInfo(rule).Id;
    }
}

TEST(Findings, ProceedStopsThePassWithNothing) {
    TMemoryStream stream;
    TGenerateOptions options;
    // The size matters: the log must be large enough for the pass to ask at least three times, or
    // the last stop below would never come.
    options.Records = 20000;
    options.Sessions = 3000;
    GenerateLog(stream, options);
    kxtest::TempFolder dir;
    TSessions sessions;
    LoadLogFile(AsciiToUtf16(dir.Write("gen.log", stream.Bytes(), stream.Bytes().size())), sessions);
    const TFindingConfig config;
    const std::vector<TFinding> all = FindFindings(sessions, config);
    // With a callback the result is optional. One that keeps agreeing must not change the findings
    // or their order.
    const std::optional<std::vector<TFinding>> proceeded = FindFindings(sessions, config, [] { return true; });
    ASSERT_TRUE(proceeded.has_value());
    ASSERT_EQ(proceeded->size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ((*proceeded)[i].Subject, all[i].Subject);
        EXPECT_EQ((*proceeded)[i].Evidence, all[i].Evidence);
    }
    // The pass asks at least three times here (at the 1024th session and
    // at every 4096th record): a stop at any of them ends it with nothing.
    for (const int asked : {0, 1, 2}) {
        int calls = 0;
        // The callback agrees `asked` times and then refuses: with 2 it answers true, true, false.
        // Findings gathered before the stop must not be returned in part.
        EXPECT_FALSE(FindFindings(sessions, config, [&] { return calls++ < asked; }).has_value()) << asked;
    }
}

// Records whose stamp is no date (a damaged file) give findings without a
// first time; mixed with dated ones of the same rule they sort after them,
// the dated by time, each group by subject.
TEST(Findings, UndatedFindingsSortAfterDatedOnes) {
    Records records;
    for (int i = 0; i < 60; ++i) {
        const std::u16string id = u"p" + AsciiToUtf16(std::to_string(100 + i));
        // Every third record has no date, 20 of 60, and the dated ones run backwards in time, so
        // the expected order cannot come from the order of the records. NaN compares false with
        // everything, so sorting by time has to treat it separately.
        const double stamp = i % 3 == 0 ? std::nan("") : At(60 - i);
        records.push_back(Record(sekCreated, id, stamp).Address(u"10.0.0.1").Content({u"sid=" + id}));
    }
    const auto sessions = RegistryOf(records);
    std::vector<TFinding> findings;
    // The returned vector lives until the loop ends, so its findings can be moved out.
    for (TFinding& f : FindFindings(*sessions, TFindingConfig()))
        if (f.Rule == TRule::IdInParameter)
            findings.push_back(std::move(f));
    // Stops here on a wrong count, since back() below needs at least one finding.
    ASSERT_EQ(findings.size(), 60u);
    for (std::size_t i = 1; i < findings.size(); ++i) {
        const TFinding& a = findings[i - 1];
        const TFinding& b = findings[i];
        // The dated stamps are a second or more apart, so the order between two of them is strict.
        if (!std::isnan(a.First) && !std::isnan(b.First)) {
            EXPECT_LT(a.First, b.First) << i;
            continue;
        }
        // At least one of the two is undated at this point. It has to be the later one, or both; a
        // dated finding after an undated one fails here.
        EXPECT_TRUE(std::isnan(b.First)) << i;
        // Both undated. The ids p100 to p159 have the same length, so their text order is their
        // number order.
        if (std::isnan(a.First)) {
            EXPECT_LT(a.Subject, b.Subject) << i;
        }
    }
    EXPECT_TRUE(std::isnan(findings.back().First));
}

TEST(Findings, RuleSqlServesAsASessionFilter) {
    const auto sessions = RegistryOf(CleanTraffic() + Records{Record(sekCreated, u"d", At(0)),
                                                              Record(sekDestroyed, u"d", At(10)),
                                                              Record(sekRequest, u"d", At(13))});
    TLogQuery query(*sessions);
    // The rule's statement is turned into a condition on sessions. The 20 is the timeout
    // RegistryOf sets by default.
    const std::string filter =
        RuleFilterSql(TRule::AfterDestroy, RuleSql(TRule::AfterDestroy, TFindingConfig(), 20));
    const TQueryTable table = query.Run("SELECT id FROM sessions WHERE " + filter);
    ASSERT_EQ(table.Rows.size(), 1u);
    EXPECT_EQ(table.Rows[0][0].Text, "d");
}

TEST(Findings, SubjectFilterKeepsTheFindingsSessions) {
    // The quote in the prefix becomes part of each id, so the filter works only if it quotes the
    // ids it is given.
    const auto sessions = RegistryOf(CleanTraffic() + Chain(u"x'", 4, 0, 100));
    const std::vector<TFinding> findings = FindFindings(*sessions, TFindingConfig());
    ASSERT_EQ(findings.size(), 1u);
    std::vector<std::string> ids;
    for (const TFindingSession& s : findings[0].Sessions)
        ids.push_back(s.Id);
    TLogQuery query(*sessions);
    const TQueryTable table = query.Run("SELECT count(*) FROM sessions WHERE " +
                                        SubjectFilterSql(findings[0].Rule, findings[0].Subject, ids));
    // Four resets link five ids, x'0 to x'4, and the filter has to keep the whole chain and none
    // of the clean sessions.
    EXPECT_EQ(table.Rows[0][0].Integer, 5);
    // For a rule whose subject is an address the sessions are found by that address, with no ids
    // given.
    EXPECT_EQ(query.Run("SELECT count(*) FROM sessions WHERE " +
                        SubjectFilterSql(TRule::LoginBurst, "192.0.2.10", {}))
                  .Rows[0][0]
                  .Integer,
              2); // c4 and c5, its new id
}

TEST(Findings, SqlTextsOfTheConfigurationAreQuoted) {
    TFindingConfig config;
    // Left unquoted, either path would end its SQL literal early and change the statement. The
    // query has to run and match nothing.
    config.LoginPaths = {"it's", "a'); DROP TABLE x; --"};
    const auto sessions = RegistryOf(CleanTraffic());
    EXPECT_TRUE(SqlAnswers(*sessions, TRule::LoginBurst, config).empty());
    EXPECT_EQ(SqlLiteral("it's"), "'it''s'");
}

struct AddressCase {
    std::string name;
    std::string address;
    std::string network;
    // 4 or 6, and 0 for a text that is no IP address; the network is empty then.
    int family;
};

class AddressNetwork : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressNetwork, NetworkAndFamily) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(NetworkOf(c.address), c.network);
    EXPECT_EQ(IpFamilyOf(c.address), c.family);
}

// IPv4 gives its /24 and IPv6 its /64, with the four groups written out even when they are zero. A
// port, a host name or an octet above 255 makes the text no address at all.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressNetwork,
    ::testing::Values(AddressCase{"ipv4", "192.168.7.200", "192.168.7.0/24", 4},
                      AddressCase{"ipv6", "2001:db8:a:b:c::1", "2001:db8:a:b::/64", 6},
                      AddressCase{"ipv6_compressed", "2001:db8::1", "2001:db8:0:0::/64", 6},
                      AddressCase{"ipv4_mapped", "::ffff:10.9.8.7", "10.9.8.0/24", 4},
                      AddressCase{"empty", "", "", 0}, AddressCase{"name", "proxy.local", "", 0},
                      AddressCase{"with_port", "10.0.0.1:443", "", 0},
                      AddressCase{"too_long", std::string(200, '1'), "", 0},
                      AddressCase{"octet_out_of_range", "10.0.0.256", "", 0}),
    CaseName());

} // namespace

namespace {

// The native pass and every rule's SQL agree on the committed samples and
// on every scenario's log.
std::string SourceDir() {
    // The environment variable goes before the path set at build time, so the tests can run
    // against a source folder in another place.
    const char* dir = std::getenv("KX_SOURCE_DIR");
    return dir != nullptr ? dir : KX_SOURCE_DIR_DEFAULT;
}

// Agreement is all that is checked: a log on which both sides find nothing passes. `what` names
// the log, as the failing line is the same for each.
void ExpectAgreement(const TSessions& sessions, const std::string& what) {
    const TFindingConfig config;
    const std::vector<TFinding> findings = FindFindings(sessions, config);
    for (const TRule rule : AllRules())
        EXPECT_EQ(NativeAnswers(findings, rule), SqlAnswers(sessions, rule, config)) << what << ": " << RuleInfo(rule).Id;
}

TEST(FindingsAgreement, OnEverySample) {
    for (const char* name : {"example.log", "v1.log", "v2.log", "v3.log", "v4.log", "all-kinds.log", "truncated.log"}) {
        TSessions sessions;
        // An exception while loading fails the test, so the cut-off sample also has to load
        // without one.
        LoadLogFile(AsciiToUtf16(SourceDir() + "/samples/" + name), sessions);
        ExpectAgreement(sessions, name);
    }
}

TEST(FindingsAgreement, OnEveryScenario) {
    TGenerateOptions options;
    options.Records = 6000;
    options.Sessions = 1200;
    options.MaxLive = 100;
    // The names come from the generator, so a scenario added there is compared here without a
    // change. Each gets its own folder, declared before the registry so that it outlives it.
    for (const std::string& name : ScenarioNames()) {
        TMemoryStream stream;
        WriteScenario(stream, BuildScenario(name, options), options);
        kxtest::TempFolder dir;
        TSessions sessions;
        LoadLogFile(AsciiToUtf16(dir.Write("s.log", stream.Bytes())), sessions);
        ExpectAgreement(sessions, name);
    }
}

} // namespace
