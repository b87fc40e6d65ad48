/*
 * Mixes generated ordinary traffic with a short planted sequence of records that acts out one kind
 * of abuse. A table ties each scenario name to a function that builds the sequence from a start
 * stamp and names the rule and subject it is meant to raise. BuildScenario generates the traffic,
 * strips id-like content fields, chooses the start minute and merges the two by stamp;
 * WriteScenario then writes the result as a log. The merge relies on each planted sequence being
 * in ascending order of time.
 */
#include "tools/loggen/Scenarios.h"

#include "findings/FindingRules.h"
#include "platform/TextConv.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kSecond = 1.0 / 86400.0;

const char16_t kFirefox[] =
    u"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:124.0) Gecko/20100101 Firefox/124.0 (compatible)";

// Rule and Subject are the expected finding, set by hand in each planting function. Nothing here
// runs the rules to confirm them, so they have to be kept in step with the records.
struct TPlant {
    std::vector<TLogRecord> Records;
    std::string Rule;
    std::string Subject;
};

// Only a creation (kind 0) gets the browser fields; the other kinds leave them at their defaults.
TLogRecord Make(std::uint8_t kind, const std::u16string& id, double at, const std::u16string& address,
                const std::u16string& path) {
    TLogRecord r;
    r.Event = kind;
    r.TimeStamp = at;
    r.AppID = id;
    r.RemoteAddr = address;
    r.PathInfo = path;
    if (kind == 0) {
        r.BrowserName = u"Firefox";
        r.BrowserUA = kFirefox;
    }
    return r;
}

std::u16string Number(int n) {
    return AsciiToUtf16(std::to_string(n));
}

// A session taken over: the victim's requests and the attacker's, from
// another network, in turns.
TPlant Hijack(double t) {
    const std::u16string id = u"hJ7k2LmQ9xVbT4nR8sWcYd";
    const std::u16string victim = u"198.51.100.23", attacker = u"203.0.113.66";
    TPlant p{{Make(0, id, t, victim, u"/home"), Make(2, id, t + 10 * kSecond, victim, u"/account"),
              Make(2, id, t + 40 * kSecond, attacker, u"/account"),
              Make(2, id, t + 55 * kSecond, attacker, u"/account/email"),
              Make(2, id, t + 70 * kSecond, victim, u"/cart")},
             "several-networks", Utf16ToUtf8(id)};
    return p;
}

// A fixed id: the attacker's session id handed to the victim in a link
// (the id in a parameter), then used by both.
TPlant Fixation(double t) {
    const std::u16string id = u"Fx3pQ8rT2vW6yZ9aB4cD7e";
    const std::u16string attacker = u"203.0.113.80", victim = u"198.51.100.40";
    TLogRecord link = Make(2, id, t + 60 * kSecond, victim, u"/login");
    // Planted records join the traffic after its id-like fields have been stripped, so this field
    // stays in the log.
    link.ContentFields = {u"jsessionid=" + id};
    TPlant p{{Make(0, id, t, attacker, u"/"), link, Make(2, id, t + 90 * kSecond, victim, u"/account"),
              Make(2, id, t + 120 * kSecond, attacker, u"/account")},
             "id-in-parameter", Utf16ToUtf8(id)};
    return p;
}

// A session replayed after its user logged out.
TPlant Replay(double t) {
    const std::u16string id = u"Rp5sU1wX3zA8cE2gI6kM9o";
    const std::u16string user = u"198.51.100.50", thief = u"203.0.113.90";
    TPlant p{{Make(0, id, t, user, u"/home"), Make(2, id, t + 30 * kSecond, user, u"/orders"),
              Make(1, id, t + 120 * kSecond, user, u"/logout"),
              Make(2, id, t + 150 * kSecond, thief, u"/orders"),
              Make(2, id, t + 160 * kSecond, thief, u"/account/card")},
             "after-destroy", Utf16ToUtf8(id)};
    return p;
}

// Credential stuffing: 40 logins from one address within a minute.
TPlant Stuffing(double t) {
    const std::u16string address = u"203.0.113.120";
    TPlant p{{}, "login-burst", Utf16ToUtf8(address)};
    // The logins are 1.2 s apart, so the last comes 39 * 1.2 = 46.8 s after t. Counting from
    // 100000 keeps the ids distinct and equally long.
    for (int i = 0; i < 40; ++i) {
        TLogRecord r = Make(0, u"St" + Number(100000 + i) + u"kPqR7wYz", t + i * 1.2 * kSecond, address,
                            u"/account/login");
        r.ContentFields = {u"username=user" + Number(i)};
        p.Records.push_back(r);
    }
    return p;
}

// A scraper: 300 requests of one session within two and a half minutes.
TPlant Scraper(double t) {
    const std::u16string address = u"203.0.113.150";
    const std::u16string id = u"Sc9tV2xB5nM8qW1eR4yU7i";
    TLogRecord first = Make(0, id, t, address, u"/products");
    first.BrowserName = u"python-requests";
    first.BrowserUA = u"python-requests/2.31.0";
    TPlant p{{first}, "automation", Utf16ToUtf8(address)};
    // Two requests a second, from 0.5 s to 150 s after t, for /product/1001 to /product/1300. The
    // creation at t comes on top of these 300.
    for (int i = 1; i <= 300; ++i)
        p.Records.push_back(Make(2, id, t + i * 0.5 * kSecond, address, u"/product/" + Number(1000 + i)));
    return p;
}

// A site-wide surge: 400 sessions created within a minute, each from an
// address of its own.
TPlant Surge(double t) {
    // The minute starts at t.
    TPlant p{{}, "site-burst", QueryTimeText(t).value_or("").substr(0, 16)};
    for (int i = 0; i < 400; ++i)
        p.Records.push_back(Make(0, u"Su" + Number(100000 + i) + u"hGfDsA2z", t + (5 + i * 0.1) * kSecond,
                                 u"100.64." + Number(i / 200) + u"." + Number(1 + i % 200), u"/"));
    return p;
}

struct TScenarioInfo {
    const char* Name;
    const char* Description;
    TPlant (*Plant)(double);
};

// A new scenario needs a row here with a description that is not empty, and its own entry in the
// help text, which does not read this table.
const TScenarioInfo kScenarios[] = {
    {"hijack", "a session used by its owner and an attacker in turns, from two networks", Hijack},
    {"fixation", "an attacker's session id handed to a victim in a link, then used by both", Fixation},
    {"replay", "a session used from another address after its user logged out", Replay},
    {"stuffing", "a credential-stuffing burst: 40 logins from one address within a minute", Stuffing},
    {"scraper", "a scraper: 300 requests of one client within two and a half minutes", Scraper},
    {"surge", "a site-wide surge: 400 sessions created within one minute", Surge},
};

const TScenarioInfo* Find(std::string_view name) {
    for (const TScenarioInfo& s : kScenarios)
        if (name == s.Name)
            return &s;
    return nullptr;
}

// The start of the minute that holds stamp (stamps count days).
double MinuteStart(double stamp) {
    // A day has 1440 minutes. The quotient may round to just below the minute, which would count
    // as the minute before, so 1e-9 of a day (about 86 microseconds) is added. A stamp at 14:30:45
    // gives 14:30:00 plus that.
    return std::floor(stamp * 1440.0) / 1440.0 + 1e-9;
}

} // namespace

std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const TScenarioInfo& s : kScenarios)
        names.emplace_back(s.Name);
    return names;
}

// An empty text means an unknown name; the check of --scenario in main relies on it.
std::string ScenarioDescription(std::string_view name) {
    const TScenarioInfo* s = Find(name);
    return s != nullptr ? s->Description : "";
}

TScenario BuildScenario(std::string_view name, const TGenerateOptions& options) {
    TScenario scenario;
    const TScenarioInfo* info = Find(name);
    if (info == nullptr)
        return scenario;
    const std::vector<std::string> idNames = TFindingConfig().IdParameterNames;
    GenerateRecords(options, [&](const TLogRecord& record) {
        // The callback gets a const record, so the fields are removed from a copy.
        TLogRecord r = record;
        std::erase_if(r.ContentFields, [&](const std::u16string& field) {
            return HasFieldNamed(Utf16ToUtf8(field), idNames);
        });
        scenario.Records.push_back(std::move(r));
    });
    // Without ordinary records both ends are options.Start, and the abuse begins in that minute.
    // Otherwise, traffic that spans 90 minutes gets it about 60 minutes in, moved back to the
    // start of the minute.
    const double start = scenario.Records.empty() ? options.Start : scenario.Records.front().TimeStamp;
    const double end = scenario.Records.empty() ? options.Start : scenario.Records.back().TimeStamp;
    TPlant plant = info->Plant(MinuteStart(start + (end - start) * 2 / 3));
    scenario.Rule = plant.Rule;
    scenario.Subject = plant.Subject;
    for (const TLogRecord& r : plant.Records) {
        // First starts at 0, which std::min would keep for later stamps, so the first planted
        // record sets it outright.
        scenario.First = &r == &plant.Records.front() ? r.TimeStamp : std::min(scenario.First, r.TimeStamp);
        scenario.Last = std::max(scenario.Last, r.TimeStamp);
    }
    // Merged by stamp; the planted records come after ordinary ones of the
    // same stamp.
    std::vector<TLogRecord> merged;
    merged.reserve(scenario.Records.size() + plant.Records.size());
    // std::merge does not sort: both lists must already ascend by stamp, or the merged log would
    // be out of order.
    std::merge(scenario.Records.begin(), scenario.Records.end(), plant.Records.begin(), plant.Records.end(),
               std::back_inserter(merged),
               [](const TLogRecord& a, const TLogRecord& b) { return a.TimeStamp < b.TimeStamp; });
    scenario.Records = std::move(merged);
    return scenario;
}

// Here the options supply only the header. They should be those given to BuildScenario, so that
// the header's timeout fits the traffic.
void WriteScenario(TStream& stream, const TScenario& scenario, const TGenerateOptions& options) {
    TLogWriter writer(stream, options.Version, options.AllowMulti, options.SessionTimeout);
    for (const TLogRecord& r : scenario.Records)
        writer.Write(r);
}
