/*
 * Builds SQL text from a rule, its thresholds and the log's timeout, and runs nothing itself.
 * RuleSql writes one statement per rule; RuleFilterSql wraps such a statement as a subquery to
 * select sessions, while SubjectFilterSql starts from a finding already made. Texts enter the SQL
 * through SqlLiteral and thresholds through Number. Stamps count in days, so differences are
 * multiplied by 86400.0 before they meet a limit in seconds. Changing a condition here changes
 * what the rule answers, so the native pass has to change with it.
 */
#include "findings/RuleSql.h"

#include <charconv>

namespace {

// Must begin with the bare column name, because callers put "e." in front to qualify it. SQLite
// gives 1 or 0 for the condition, so it can also be summed to count requests.
constexpr const char* kRequestKinds = "kind IN (0, 2, 3)";

// A double written so that SQLite reads back the same value.
std::string Number(double v) {
    // Without a format, to_chars writes the shortest text that reads back exactly, in at most 24
    // characters, and ignores the locale, so the decimal sign is always a point. A failure would
    // give an empty text.
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return std::string(text, ec == std::errc() ? end : text);
}

// A plain 32-bit int fits this overload and the double one equally well and does not compile, so
// such values need a cast first, as timeoutMin gets below.
std::string Number(std::int64_t v) {
    return std::to_string(v);
}

// The Reset Id chains: link(src, dst) from each session that is the first
// to move to a later session's id (by list row), and chain(root, member)
// from each chain's first session to every session of it.
constexpr const char* kChains =
    "WITH RECURSIVE link(src, dst) AS (\n"
    "  SELECT min(s.list_row), t.list_row FROM sessions s\n"
    "  JOIN sessions t ON t.id = s.new_id COLLATE NOCASE AND t.list_row > s.list_row\n"
    "  WHERE s.new_id <> '' GROUP BY t.list_row),\n"
    "chain(root, member) AS (\n"
    "  SELECT list_row, list_row FROM sessions WHERE list_row NOT IN (SELECT dst FROM link)\n"
    "  UNION ALL SELECT chain.root, link.dst FROM chain JOIN link ON link.src = chain.member)\n";

// 1 when text (lower-cased) holds one of the entries.
std::string ContainsAny(const std::string& column, const std::vector<std::string>& entries) {
    // Only the column is lower-cased, so an entry with capital ASCII letters never matches. The
    // outer parentheses let callers join the OR list to other conditions with AND.
    std::string sql = "(";
    for (std::size_t i = 0; i < entries.size(); ++i)
        sql += (i > 0 ? " OR " : "") + std::string("instr(lower(") + column + "), " + SqlLiteral(entries[i]) +
               ") > 0";
    return sql + ")";
}

// The median of column over the minutes m (count in cnt), as table name.
std::string MedianTables(int kind) {
    // Integer division picks the middle rows: for n = 5 both terms give row 3, for n = 4 they give
    // rows 2 and 3, which avg joins. The mad table is the median distance from the median: counts
    // 1, 2, 3, 4, 100 have median 3 and distances 0, 1, 1, 2, 97, so mad is 1 and the outlier
    // hardly counts.
    const std::string k = std::to_string(kind);
    const std::string c = "c" + k;
    return "med" + k + "(v) AS (SELECT avg(" + c + ") FROM (SELECT " + c + ", row_number() OVER (ORDER BY " + c +
           ") AS k FROM m), cnt WHERE k IN ((cnt.n + 1) / 2, (cnt.n + 2) / 2)),\n"
           "mad" + k + "(v) AS (SELECT avg(d) FROM (SELECT abs(" + c + " - med" + k + ".v) AS d, row_number() OVER (ORDER BY abs(" +
           c + " - med" + k + ".v)) AS k FROM m, med" + k + "), cnt WHERE k IN ((cnt.n + 1) / 2, (cnt.n + 2) / 2))";
}

} // namespace

std::string SqlLiteral(const std::string& text) {
    std::string literal = "'";
    for (const char c : text) {
        // O'Neil becomes 'O''Neil'. Going byte by byte is fine for UTF-8, where a quote byte never
        // occurs inside a longer character.
        if (c == '\'')
            literal += '\'';
        literal += c;
    }
    return literal + "'";
}

std::string RuleSql(TRule rule, const TFindingConfig& c, std::int32_t timeoutMin) {
    const std::string R = kRequestKinds;
    switch (rule) {
    // Counts runs of the same network against distinct networks. A, B is two runs of two networks,
    // so low; A, B, A is three runs of two, a return to an earlier network, so high. Requests
    // without a network are dropped before lag looks back, so they do not break a run.
    case TRule::SeveralNetworks:
        return "SELECT session_id AS subject,\n"
               "  CASE WHEN sum(prev IS NULL OR prev <> net) > count(DISTINCT net) THEN 'high' ELSE 'low' END AS severity,\n"
               "  count(DISTINCT net) AS count\n"
               "FROM (SELECT session_id, net, lag(net) OVER (PARTITION BY session_id ORDER BY seq) AS prev\n"
               "  FROM (SELECT session_id, seq, network(remote_addr) AS net FROM events WHERE " + R + ")\n"
               "  WHERE net IS NOT NULL)\n"
               "GROUP BY session_id HAVING count(DISTINCT net) > 1";
    // The count is every request with a known address family, not the number of switches.
    case TRule::FamilySwitch:
        return "SELECT session_id AS subject, 'info' AS severity, count(*) AS count FROM events\n"
               "WHERE " + R + " AND ip_family(remote_addr) IS NOT NULL\n"
               "GROUP BY session_id HAVING count(DISTINCT ip_family(remote_addr)) = 2";
    // Agents are compared over the whole chain and reported under its first session. Links only
    // lead to a later list_row, so the recursion ends, and min keeps one predecessor per session,
    // so no session is in two chains.
    case TRule::AgentChanged:
        return std::string(kChains) +
               "SELECT r.id AS subject,\n"
               "  CASE WHEN (SELECT count(DISTINCT network(e.remote_addr)) FROM chain c2\n"
               "    JOIN sessions m2 ON m2.list_row = c2.member JOIN events e ON e.session_id = m2.id\n"
               "    WHERE c2.root = g.root AND e." + R + ") > 1 THEN 'high' ELSE 'medium' END AS severity,\n"
               "  g.agents AS count\n"
               "FROM (SELECT c.root, count(DISTINCT m.user_agent) AS agents FROM chain c\n"
               "  JOIN sessions m ON m.list_row = c.member WHERE m.user_agent <> ''\n"
               "  GROUP BY c.root HAVING count(DISTINCT m.user_agent) > 1) g\n"
               "JOIN sessions r ON r.list_row = g.root";
    // Relies on SQLite taking a bare column, here stamp, from the row that supplied min(seq), so
    // dstamp belongs to the first destruction. A request exactly at the grace limit is not
    // counted, nor is one without a stamp.
    case TRule::AfterDestroy:
        return "SELECT e.session_id AS subject, 'high' AS severity, count(*) AS count\n"
               "FROM (SELECT session_id, min(seq) AS dseq, stamp AS dstamp FROM events WHERE kind = 1\n"
               "  GROUP BY session_id) d\n"
               "JOIN events e ON e.session_id = d.session_id\n"
               "WHERE e." + R + " AND e.seq > d.dseq AND (e.stamp - d.dstamp) * 86400.0 > " +
               Number(c.AfterDestroyGraceS) + "\nGROUP BY e.session_id";
    // The first record of kind 3 sets both the time and the network to compare with, again through
    // the bare columns beside min(seq). That record is itself a request, so seq > rseq keeps it
    // out. One later request from another network is enough for high; unknown networks leave it
    // low.
    case TRule::OldIdUsed:
        return "SELECT e.session_id AS subject,\n"
               "  CASE WHEN max(network(e.remote_addr) <> r.net) THEN 'high' ELSE 'low' END AS severity,\n"
               "  count(*) AS count\n"
               "FROM (SELECT session_id, min(seq) AS rseq, stamp AS rstamp, network(remote_addr) AS net\n"
               "  FROM events WHERE kind = 3 GROUP BY session_id) r\n"
               "JOIN events e ON e.session_id = r.session_id\n"
               "WHERE e." + R + " AND e.seq > r.rseq AND (e.stamp - r.rstamp) * 86400.0 > " +
               Number(c.OldIdGraceS) + "\nGROUP BY e.session_id";
    // lead looks ChurnResets places ahead, so a hit takes one reset more than that number: with 3,
    // resets at 0, 10, 20 and 30 s span 30 s. Past the last reset lead is NULL, which max ignores.
    // The count is all stamped resets of the chain, not just those in the window.
    case TRule::IdChurn:
        return std::string(kChains) +
               "SELECT r.id AS subject, 'medium' AS severity, g.resets AS count\n"
               "FROM (SELECT root, count(*) AS resets FROM (\n"
               "    SELECT c.root, (lead(e.stamp, " + Number(c.ChurnResets) +
               ") OVER (PARTITION BY c.root ORDER BY e.stamp) - e.stamp) * 86400.0 <= " + Number(c.ChurnWindowS) +
               " AS hit\n"
               "    FROM chain c JOIN sessions m ON m.list_row = c.member JOIN events e ON e.session_id = m.id\n"
               "    WHERE e.kind = 3 AND e.stamp IS NOT NULL)\n"
               "  GROUP BY root HAVING max(hit) = 1) g\n"
               "JOIN sessions r ON r.list_row = g.root";
    case TRule::IdleBeyondTimeout:
        // Without a timeout there is nothing to exceed. The statement still has its three columns
        // but no rows, so it stays valid inside RuleFilterSql.
        if (timeoutMin <= 0)
            return "SELECT NULL AS subject, NULL AS severity, NULL AS count WHERE 0";
        // The kind is tested outside the subquery, so the gap runs from the previous record of any
        // kind, not from the previous request. A timeout of 20 minutes is written as 1200 seconds.
        return "SELECT session_id AS subject, 'medium' AS severity, count(*) AS count\n"
               "FROM (SELECT session_id, kind,\n"
               "  (stamp - lag(stamp) OVER (PARTITION BY session_id ORDER BY seq)) * 86400.0 AS gap FROM events)\n"
               "WHERE " + R + " AND gap > " + Number(static_cast<double>(timeoutMin) * 60.0) +
               "\nGROUP BY session_id";
    case TRule::LongLived:
        return "SELECT id AS subject, 'low' AS severity, requests AS count FROM sessions\n"
               "WHERE duration_s > " + Number(c.LongLivedHours * 3600.0);
    // Takes sessions whose first record is not of kind 0, that no earlier session links to, and
    // that appear more than the timeout after the log's first record; earlier ones may have begun
    // before the log. The window count rates by address while each session keeps its own row.
    case TRule::UnknownId:
        return "WITH link(dst) AS (\n"
               "  SELECT t.list_row FROM sessions s\n"
               "  JOIN sessions t ON t.id = s.new_id COLLATE NOCASE AND t.list_row > s.list_row\n"
               "  WHERE s.new_id <> ''),\n"
               "u AS (SELECT s.id, s.remote_addr FROM sessions s\n"
               "  JOIN events f ON f.session_id = s.id AND f.row = 1\n"
               "  WHERE f.kind <> 0 AND s.list_row NOT IN (SELECT dst FROM link)\n"
               "    AND (s.created_stamp - (SELECT stamp FROM events WHERE seq = 1)) * 86400.0 > " +
               Number(static_cast<double>(timeoutMin > 0 ? timeoutMin : 0) * 60.0) +
               ")\n"
               "SELECT id AS subject,\n"
               "  CASE WHEN count(*) OVER (PARTITION BY remote_addr) >= " + Number(c.UnknownPerAddress) +
               " THEN 'high' ELSE 'medium' END AS severity,\n"
               "  1 AS count FROM u";
    // Each name becomes a further argument: names a and b give has_field(content, 'a', 'b').
    case TRule::IdInParameter: {
        std::string names;
        for (const std::string& name : c.IdParameterNames)
            names += ", " + SqlLiteral(name);
        return "SELECT session_id AS subject, 'high' AS severity, count(*) AS count FROM events\n"
               "WHERE has_field(content" + names + ")\nGROUP BY session_id";
    }
    // Looks ahead as IdChurn does, so LoginRequests + 1 matching requests must fit in the window.
    // The count covers all login requests of the address.
    case TRule::LoginBurst:
        return "SELECT remote_addr AS subject, 'high' AS severity, count(*) AS count\n"
               "FROM (SELECT remote_addr, (lead(stamp, " + Number(c.LoginRequests) +
               ") OVER (PARTITION BY remote_addr ORDER BY stamp) - stamp) * 86400.0 <= " + Number(c.LoginWindowS) +
               " AS hit\n"
               "  FROM events WHERE " + R + " AND stamp IS NOT NULL AND " + ContainsAny("path", c.LoginPaths) +
               ")\n"
               "GROUP BY remote_addr HAVING max(hit) = 1";
    // Three signs are gathered per address: a for fast requests, b for many sessions of one
    // request without cookies, c for many agents. Here b looks ahead by one less, so exactly
    // AutomationSingleSessions sessions suffice. c needs a subquery, as SQLite window functions
    // take no DISTINCT. Each sign gives an address at most one row, so the count is 1 to 3. min
    // over the crawler test is 1 only if every non-empty agent matches, and that outranks the
    // other severities.
    case TRule::Automation:
        return "WITH a(addr, sev) AS (SELECT remote_addr, 'medium' FROM (\n"
               "    SELECT remote_addr, (lead(stamp, " + Number(c.AutomationRequests) +
               ") OVER (PARTITION BY remote_addr ORDER BY stamp) - stamp) * 86400.0 <= " +
               Number(c.AutomationWindowS) + " AS hit\n"
               "    FROM events WHERE " + R + " AND stamp IS NOT NULL)\n"
               "  GROUP BY remote_addr HAVING max(hit) = 1),\n"
               "one AS (SELECT s.remote_addr, s.created_stamp FROM sessions s JOIN events e ON e.session_id = s.id\n"
               "  WHERE s.created_stamp IS NOT NULL\n"
               "  GROUP BY s.list_row HAVING sum(e." + R + ") = 1 AND max(e.cookies <> '') = 0),\n"
               "b(addr, sev) AS (SELECT remote_addr, 'low' FROM (\n"
               "    SELECT remote_addr, (lead(created_stamp, " + Number(c.AutomationSingleSessions - 1) +
               ") OVER (PARTITION BY remote_addr ORDER BY created_stamp) - created_stamp) * 86400.0 <= " +
               Number(c.AutomationSingleWindowS) + " AS hit FROM one)\n"
               "  GROUP BY remote_addr HAVING max(hit) = 1),\n"
               "ua AS (SELECT remote_addr, created_stamp, user_agent FROM sessions\n"
               "  WHERE user_agent <> '' AND created_stamp IS NOT NULL),\n"
               "c(addr, sev) AS (SELECT DISTINCT x.remote_addr, 'low' FROM ua x\n"
               "  WHERE (SELECT count(DISTINCT y.user_agent) FROM ua y WHERE y.remote_addr = x.remote_addr\n"
               "    AND y.created_stamp >= x.created_stamp AND (y.created_stamp - x.created_stamp) * 86400.0 <= " +
               Number(c.AutomationAgentsWindowS) + ") > " + Number(c.AutomationAgents) +
               "),\n"
               "f AS (SELECT * FROM a UNION ALL SELECT * FROM b UNION ALL SELECT * FROM c)\n"
               "SELECT addr AS subject,\n"
               "  CASE WHEN (SELECT min(" + ContainsAny("s.user_agent", c.Crawlers) +
               ") FROM sessions s\n"
               "      WHERE s.remote_addr = f.addr AND s.user_agent <> '') = 1 THEN 'info'\n"
               "    WHEN max(sev = 'medium') THEN 'medium' ELSE 'low' END AS severity,\n"
               "  count(*) AS count\n"
               "FROM f GROUP BY addr";
    case TRule::SiteBurst: {
        const std::string d = Number(c.BurstDeviations);
        std::string burst;
        // The column names c0 to c2 must match those in m and MedianTables. The factor 1.4826
        // scales mad to a standard deviation for normal data; the other two terms keep the limit
        // from collapsing when mad is 0. With median 100, mad 4 and 6 deviations, max(5.9, 10, 1)
        // is 10, so a burst starts at 160.
        for (int k = 0; k < 3; ++k) {
            const std::string s = std::to_string(k);
            burst += (k > 0 ? " OR " : "") + std::string("c") + s + " - med" + s + ".v >= " + d + " * max(1.4826 * mad" + s + ".v, sqrt(med" + s + ".v), 1.0)";
        }
        // Minutes without records have no row, so the medians describe active minutes only. max
        // with three arguments is SQLite's scalar form and gives the largest count of the minute,
        // whichever kind met the limit.
        return "WITH m AS (SELECT substr(time, 1, 16) AS minute, sum(kind = 0) AS c0, sum(kind = 1) AS c1,\n"
               "    sum(kind = 2) AS c2 FROM events WHERE time IS NOT NULL GROUP BY minute),\n"
               "cnt(n) AS (SELECT count(*) FROM m),\n" +
               MedianTables(0) + ",\n" + MedianTables(1) + ",\n" + MedianTables(2) +
               "\n"
               "SELECT minute AS subject, 'medium' AS severity, max(c0, c1, c2) AS count\n"
               "FROM m, cnt, med0, mad0, med1, mad1, med2, mad2\n"
               "WHERE cnt.n >= " + Number(c.BurstMinMinutes) + " AND (" + burst + ")";
    }
    }
    return {};
}

// The statement goes in as a subquery, so it must not end in a semicolon and must have a subject
// column.
std::string RuleFilterSql(TRule rule, const std::string& statement) {
    switch (RuleInfo(rule).Subject) {
    case TSubjectKind::Session:
        return "id IN (SELECT subject FROM (" + statement + "))";
    case TSubjectKind::Address:
        return "remote_addr IN (SELECT subject FROM (" + statement + "))";
    case TSubjectKind::Minute:
        // Cuts created to the same 16 characters as the SiteBurst minute, so the texts compare
        // equal. Sessions created earlier but active in that minute are not kept.
        return "substr(created, 1, 16) IN (SELECT subject FROM (" + statement + "))";
    }
    return {};
}

std::string SubjectFilterSql(TRule rule, const std::string& subject, const std::vector<std::string>& sessions) {
    switch (RuleInfo(rule).Subject) {
    case TSubjectKind::Session: {
        // Starting with the subject keeps the list from being empty, and the test below avoids
        // naming it twice: subject A with samples A, B gives id IN ('A', 'B').
        std::string list = SqlLiteral(subject);
        for (const std::string& id : sessions)
            if (id != subject)
                list += ", " + SqlLiteral(id);
        return "id IN (" + list + ")";
    }
    case TSubjectKind::Address:
        return "remote_addr = " + SqlLiteral(subject);
    case TSubjectKind::Minute:
        return "substr(created, 1, 16) = " + SqlLiteral(subject);
    }
    return {};
}
