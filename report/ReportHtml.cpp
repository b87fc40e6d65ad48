/*
 * Turns the data of a report into one HTML page by appending to a single string. ReportHtml()
 * makes a TPage and calls Write() once, which runs the section writers in the order of the page;
 * they read the shared FData and append to the shared FOut, so the order of calls is the order of
 * the markup. Texts from the log are escaped on their way in, by Esc() where a long one may be
 * shortened. The charts are inline SVG in view box units, coloured by classes that kStyle defines.
 * Evidence() takes its findings from FData.Findings by their place there.
 */
#include "report/ReportHtml.h"

#include "report/HtmlText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The page's style: colours as variables, a dark set for readers who prefer
// it, and a print set on white.
constexpr const char kStyle[] = R"(
:root{--bg:#fff;--fg:#1d2330;--muted:#5b6577;--line:#d5dae3;--panel:#f4f6f9;--accent:#2f6fde;--live:#0f8f7d;
--grey:#a3acba;--high:#c62828;--medium:#d46f00;--low:#9a8200;--info:#66758c;
--n0:#1f77b4;--n1:#d62728;--n2:#2ca02c;--n3:#9467bd;--n4:#ff7f0e;--n5:#17becf;--n6:#8c564b;--n7:#e377c2;--nx:#8a8f99}
@media (prefers-color-scheme:dark){:root{--bg:#14171c;--fg:#e4e8ef;--muted:#9aa4b5;--line:#343b47;--panel:#1c2129;
--accent:#6ea2ff;--live:#3cc7b2;--grey:#4e5767;--high:#ff6b6b;--medium:#ffa94d;--low:#e6c84f;--info:#8d9ab0;
--n0:#4ea3e6;--n1:#ff6b6b;--n2:#5fd35f;--n3:#b99be0;--n4:#ffa64d;--n5:#4fd6e3;--n6:#c9a08f;--n7:#f29ad2;--nx:#7d8593}}
*{box-sizing:border-box}
html{color-scheme:light dark}
body{margin:0 auto;max-width:1200px;padding:24px;background:var(--bg);color:var(--fg);
font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
h1{font-size:24px;margin:0 0 4px}h2{font-size:19px;margin:32px 0 10px;padding-bottom:4px;border-bottom:1px solid var(--line)}
h3{font-size:15px;margin:0 0 6px}
p{margin:6px 0}.muted,.meta{color:var(--muted)}.meta{font-size:12px}
code,.mono{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:12.5px}
.long{overflow-wrap:anywhere;word-break:break-word}
.scope{background:var(--panel);border-left:4px solid var(--accent);padding:10px 14px;margin:16px 0}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:4px 8px;border-bottom:1px solid var(--line)}
th{font-weight:600;color:var(--muted);font-size:12.5px}
td.subject{min-width:9em}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
table.kv{width:auto}table.kv th{color:var(--fg);font-weight:500;padding-right:24px}
.tops{display:grid;grid-template-columns:repeat(auto-fit,minmax(340px,1fr));gap:18px}
.tops h3{margin-top:8px}
svg{display:block;width:100%;height:auto}
svg text{fill:var(--muted);font:11px system-ui,sans-serif}svg text.title{fill:var(--fg);font-weight:600}
.axis{stroke:var(--line);stroke-width:1}
.bars{stroke:var(--accent);fill:none}.bars.all{stroke:var(--grey)}
.live{fill:var(--live);fill-opacity:.25;stroke:var(--live);stroke-width:1.2}
.range{fill:var(--accent);fill-opacity:.14}
.key{display:inline-block;width:10px;height:10px;margin:0 4px 0 12px;vertical-align:baseline;border-radius:2px}
.sev{display:inline-block;min-width:58px;padding:1px 6px;border-radius:3px;color:var(--bg);font-size:11.5px;
font-weight:700;text-transform:uppercase;text-align:center}
.sev.high{background:var(--high)}.sev.medium{background:var(--medium)}.sev.low{background:var(--low)}
.sev.info{background:var(--info)}
.counts span{margin-right:16px}
article{border:1px solid var(--line);border-radius:6px;padding:12px 14px;margin:14px 0;background:var(--panel)}
article table td{border-bottom-color:var(--line)}
td.sid{width:32%}td.strip{width:68%;padding:2px 0}
.strip svg{height:26px}
.ticks{fill:none;stroke-width:2}
.n0{stroke:var(--n0);background:var(--n0)}.n1{stroke:var(--n1);background:var(--n1)}
.n2{stroke:var(--n2);background:var(--n2)}.n3{stroke:var(--n3);background:var(--n3)}
.n4{stroke:var(--n4);background:var(--n4)}.n5{stroke:var(--n5);background:var(--n5)}
.n6{stroke:var(--n6);background:var(--n6)}.n7{stroke:var(--n7);background:var(--n7)}
.nx{stroke:var(--nx);background:var(--nx)}
.destroyed{fill:var(--fg)}.reset{fill:var(--muted)}
.base{stroke:var(--line);stroke-width:1}
.outside{color:var(--muted);font-style:italic}
.spanline{display:flex;justify-content:space-between;color:var(--muted);font-size:11.5px;margin-left:32%}
footer{margin-top:36px;color:var(--muted);font-size:12px}
.sev,.key,.ticks,.bars,.live,.destroyed{-webkit-print-color-adjust:exact;print-color-adjust:exact}
@media print{:root{--bg:#fff;--fg:#000;--muted:#444;--line:#bbb;--panel:#fff;--accent:#1f55b8;--live:#0d6e60;
--grey:#999;--high:#b00020;--medium:#b85c00;--low:#7a6800;--info:#556}
body{max-width:none;padding:0;font-size:10pt}h2{break-after:avoid}article,tr,.tops>div{break-inside:avoid}
a{color:inherit}}
)";

// Colours of the networks of a finding; the rest share one.
constexpr std::size_t kNetworkColours = 8;

// Shortens a text over kReportTextBytes and marks the cut with an ellipsis, which comes on top of
// the limit. Takes UTF-8 and returns whole characters of it.
std::string Cut(std::string_view text) {
    if (text.size() <= kReportTextBytes)
        return std::string(text);
    // text[end] is the first byte left out; it exists, since the text is longer than the limit.
    // While it is a continuation byte (10xxxxxx) the cut lies inside a character, so end moves
    // back to that character's first byte. If the limit falls on the third byte of a three-byte
    // character, end goes back by two and the whole character is dropped.
    std::size_t end = kReportTextBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // The three bytes are the UTF-8 form of the ellipsis character.
    return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

// Cuts first and escapes after: the other way round the cut could split an entity such as
// &amp;amp; in two. The limit therefore counts bytes of the raw text, and the escaped result can
// be longer.
std::string Esc(std::string_view text) {
    return HtmlText(Cut(text));
}

std::string Num(std::int64_t value) {
    return GroupedNumber(value);
}

// A coordinate with one decimal.
std::string Coord(double value) {
    // Room enough for the coordinates of these charts, which stay around a thousand.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    // Whole numbers lose their decimal to keep the paths short: 134.0 is written as 134, while
    // 133.4 stays as it is.
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

// A missing stamp gives an empty text, so that kNoStamp is never turned into a date.
std::string StampText(std::int64_t ms) {
    return ms == kNoStamp ? std::string() : TimeText(DateTimeOfStamp(ms));
}

// Places 0 to 7 give n0 to n7, and 8 and above share nx. The names have to exist in kStyle, both
// as a stroke for the ticks and as a background for the keys of the legend; raising
// kNetworkColours needs new classes there.
std::string NetworkClass(std::uint32_t network) {
    return network < kNetworkColours ? "n" + std::to_string(network) : std::string("nx");
}

// Writes one page and is then used up, because Write() moves the buffer out. It holds the report
// by reference, so the data must outlive it.
class TPage {
public:
    explicit TPage(const TReportData& data) : FData(data) {}

    // Writes the document from the doctype to the closing tag. Head() opens the html element that
    // is closed here, and the sections come in between, each closing what it opens.
    std::string Write(const TReportPage& page) {
        // Takes a good part of the page's memory at once, so that the many small appends seldom
        // move the buffer.
        FOut.reserve(256 * 1024);
        Head();
        FOut += "<body>\n<header><h1>Session log report</h1><p class=\"long\">";
        FileNames();
        FOut += "</p></header>\n";
        Scope();
        Summary();
        Timeline();
        Tops();
        Findings();
        Evidence();
        FOut += "<footer>Written " + HtmlText(page.WrittenAt) + " by " + HtmlText(page.Program) +
                ". This page loads nothing from anywhere; every text from the log is shown as text.</footer>\n";
        FOut += "</body>\n</html>\n";
        // FOut is a member, so a plain return would copy the whole page; the move hands it over
        // and leaves this object without its text.
        return std::move(FOut);
    }

private:
    // Writes the head with the style inside it. The content policy forbids loading of any kind and
    // allows just inline styles, which both the style element and the style attributes of the
    // sections need. The inline SVG works because it is markup of the page and not a loaded image;
    // a script or an image file would be blocked until the policy names it. The character set is
    // declared ahead of the title, since file names may hold more than ASCII.
    void Head() {
        FOut += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "style-src 'unsafe-inline'\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Session log report: ";
        FileNames();
        FOut += "</title>\n<style>";
        FOut += kStyle;
        FOut += "</style>\n</head>\n";
    }

    // Writes bare text without tags, since it also serves the title element, where a tag would
    // show as text. Each name is shortened by itself.
    void FileNames() {
        if (FData.Files.empty()) {
            FOut += "(no file)";
            return;
        }
        for (std::size_t i = 0; i < FData.Files.size(); ++i) {
            if (i > 0)
                FOut += ", ";
            FOut += Esc(FData.Files[i]);
        }
    }

    // Builds one sentence out of the parts of the scope that are set, then the counts of the scope
    // against those of the whole log.
    void Scope() {
        const TReportScope& scope = FData.Scope;
        FOut += "<section id=\"scope\" class=\"scope\"><h2 style=\"margin-top:0;border:0\">What this report shows</h2>\n";
        if (!scope.Narrowed()) {
            FOut += "<p>The whole log: every session (" + Num(FData.Sessions) + ") and every request (" +
                    Num(FData.Requests) + ").</p>\n";
        } else {
            FOut += "<p>A part of the log: the sessions";
            // The condition goes through HtmlText() and not Esc(): a shortened condition would
            // describe other sessions than those counted below.
            if (!scope.Where.empty())
                FOut += " where <code class=\"long\">" + HtmlText(scope.Where) + "</code>";
            if (scope.HasRange()) {
                // The comma is needed just after a condition: "the sessions where X, with an event
                // from A to before B", but "the sessions with an event before B". The end reads
                // "to before" because ToMs itself is outside the range.
                FOut += scope.Where.empty() ? " with an event " : ", with an event ";
                if (scope.FromMs != kNoStamp && scope.ToMs != kNoStamp)
                    FOut += "from " + StampText(scope.FromMs) + " to before " + StampText(scope.ToMs);
                else if (scope.FromMs != kNoStamp)
                    FOut += "from " + StampText(scope.FromMs) + " on";
                else
                    FOut += "before " + StampText(scope.ToMs);
            }
            FOut += ".</p>\n<p><strong>" + Num(FData.ScopeSessions) + "</strong> of " + Num(FData.Sessions) +
                    " sessions, <strong>" + Num(FData.ScopeRequests) + "</strong> of " + Num(FData.Requests) +
                    " requests";
            // With a range, ScopeRequests leaves out requests of the same sessions stamped outside
            // it, which the reader has to be told.
            if (scope.HasRange())
                FOut += " (their requests in that time)";
            FOut += ". The application summary is of the whole log; the timeline, the top tables and the "
                    "findings are of this part.</p>\n";
        }
        FOut += "</section>\n";
    }

    // Makes a two-column table of the summary's plain text lines, relying on their "name: value"
    // form.
    void Summary() {
        FOut += "<section id=\"summary\"><h2>Application summary</h2>\n<table class=\"kv\">\n";
        for (const std::string& line : FData.SummaryLines) {
            // Skips lines made of dashes alone, the rules of the plain text form. An empty line is
            // skipped too, as the search finds nothing in it either.
            if (line.find_first_not_of('-') == std::string::npos)
                continue;
            // Splits at the first colon followed by a space. A time such as 14:05:00 has no space
            // after its colons and does not split, and a later ": " stays within the value. A line
            // without one spans both columns.
            const std::size_t colon = line.find(": ");
            if (colon == std::string::npos) {
                FOut += "<tr><td colspan=\"2\">" + Esc(line) + "</td></tr>\n";
                continue;
            }
            FOut += "<tr><th>" + Esc(line.substr(0, colon)) + "</th><td>" + Esc(line.substr(colon + 2)) +
                    "</td></tr>\n";
        }
        FOut += "</table>\n</section>\n";
    }

    // Bars of values[from, to) as vertical strokes over the box x0..x0+width,
    // their feet at base, the highest reaching top.
    void Bars(const std::vector<std::int64_t>& values, std::size_t from, std::size_t to, double x0, double width,
              double base, double height, std::int64_t max, const char* cls) {
        // Leaves before the divisions below: an empty range would divide by zero in step, and a
        // highest value of 0 in y. Callers pass the maximum of the same range, so no bar rises
        // above height. values must have at least `to` entries, as they are read unchecked.
        if (to <= from || max <= 0)
            return;
        // A stroke takes four fifths of its bucket and leaves the rest as a gap: 930 units over
        // 310 buckets give a step of 3 and strokes of 2.4. With very many buckets the width stops
        // at 0.6, so that the strokes stay visible and begin to overlap.
        const double step = width / static_cast<double>(to - from);
        FOut += "<path class=\"" + std::string(cls) + "\" stroke-width=\"" + Coord(std::max(step * 0.8, 0.6)) +
                "\" d=\"";
        for (std::size_t i = from; i < to; ++i) {
            if (values[i] <= 0)
                continue;
            // The middle of the bucket, since a stroke spreads evenly to both sides of its line:
            // with x0 = 70 and a step of 3 the first bar stands at 71.5.
            const double x = x0 + (static_cast<double>(i - from) + 0.5) * step;
            const double y = base - height * static_cast<double>(values[i]) / static_cast<double>(max);
            // A bucket with any request keeps a bar of at least 0.6 units. One request against a
            // maximum of 10000 would otherwise be 0.0124 units high and look like an empty bucket.
            // The strokes share one path element, so a long series adds few bytes per bar.
            FOut += "M" + Coord(x) + " " + Coord(base) + "V" + Coord(std::min(y, base - 0.6));
        }
        FOut += "\"/>\n";
    }

    // The live sessions of values[from, to) as a stepped area.
    void Steps(const std::vector<std::int64_t>& values, std::size_t from, std::size_t to, double x0, double width,
               double base, double height, std::int64_t max) {
        // The same conditions as in Bars(): a range that is not empty, a positive maximum, and
        // values that reach to `to`.
        if (to <= from || max <= 0)
            return;
        const double step = width / static_cast<double>(to - from);
        FOut += "<path class=\"live\" d=\"M" + Coord(x0) + " " + Coord(base);
        // For each bucket the line goes up or down to its value and then right to the bucket's
        // end. Zeros are not skipped here, or the level before them would run on across the gap.
        // Values 2, 0, 1 with a maximum of 2, base 230 and height 74 give the levels 156, 230 and
        // 193.
        for (std::size_t i = from; i < to; ++i) {
            const double y = base - height * static_cast<double>(values[i]) / static_cast<double>(max);
            FOut += "V" + Coord(y) + "H" + Coord(x0 + static_cast<double>(i - from + 1) * step);
        }
        // Goes back down to the base before closing, so that the fill ends on a vertical edge.
        FOut += "V" + Coord(base) + "Z\"/>\n";
    }

    // Gives 0 for an empty range or for values that are all 0, on which Bars() and Steps() draw
    // nothing. Unlike those two it stops at the end of values.
    static std::int64_t MaxOf(const std::vector<std::int64_t>& values, std::size_t from, std::size_t to) {
        std::int64_t max = 0;
        for (std::size_t i = from; i < to && i < values.size(); ++i)
            max = std::max(max, values[i]);
        return max;
    }

    // Labels of the buckets at a few places along the axis.
    void AxisLabels(std::size_t from, std::size_t to, double x0, double width, double y) {
        const TTimeline& t = FData.Timeline;
        const std::size_t count = to - from;
        // At most five labels, and fewer when there are fewer buckets, so that no bucket is
        // labelled twice.
        const std::size_t labels = std::min<std::size_t>(count, 5);
        for (std::size_t k = 0; k < labels; ++k) {
            // Spreads the labels evenly with the first and last bucket included: 101 buckets give
            // 0, 25, 50, 75 and 100; 8 buckets give 0, 1, 3, 5 and 7. Multiplying before dividing
            // keeps the integer steps even. A single label is a case of its own because labels - 1
            // would be 0.
            const std::size_t bucket = labels == 1 ? from : from + (count - 1) * k / (labels - 1);
            const double x = x0 + (static_cast<double>(bucket - from) + 0.5) * width / static_cast<double>(count);
            // The outer labels are anchored at the edges of the chart and grow inwards; centred on
            // their buckets they would stick out of the drawing. The ones between are centred on
            // theirs.
            const char* anchor = k == 0 ? "start" : k + 1 == labels ? "end" : "middle";
            FOut += "<text x=\"" + Coord(k == 0 ? x0 : k + 1 == labels ? x0 + width : x) + "\" y=\"" + Coord(y) +
                    "\" text-anchor=\"" + anchor + "\">" + HtmlText(t.BucketText(bucket)) + "</text>\n";
        }
    }

    // Draws the frame of one chart: title, the maximum at the top left, 0 at the foot and the base
    // line. The title is written unescaped and is meant to be a literal.
    void Panel(const char* title, double top, double height, std::int64_t max) {
        // Has to equal the x0 in Timeline(), or the axis and the data drawn over it would not line
        // up.
        constexpr double x0 = 70;
        FOut += "<text x=\"" + Coord(x0 + 6) + "\" y=\"" + Coord(top + 10) + "\" class=\"title\">" + std::string(title) +
                "</text>\n";
        FOut += "<text x=\"" + Coord(x0 - 6) + "\" y=\"" + Coord(top + 10) + "\" text-anchor=\"end\">" + Num(max) +
                "</text>\n<text x=\"" + Coord(x0 - 6) + "\" y=\"" + Coord(top + height) +
                "\" text-anchor=\"end\">0</text>\n";
        FOut += "<path class=\"axis\" d=\"M" + Coord(x0) + " " + Coord(top + height) + "H1000\"/>\n";
    }

    // Draws the requests above the live sessions on one time axis and, for a narrowed report, the
    // whole log below them. The early returns close the section themselves.
    void Timeline() {
        const TTimeline& t = FData.Timeline;
        FOut += "<section id=\"timeline\"><h2>Timeline</h2>\n";
        if (t.Empty()) {
            FOut += "<p class=\"muted\">No event has a valid time stamp.</p>\n</section>\n";
            return;
        }
        // The scope's own series are filled just for a narrowed report; otherwise those of the
        // whole log are the ones to draw.
        const bool narrowed = FData.Scope.Narrowed();
        const std::vector<std::int64_t>& requests = narrowed ? FData.ScopeRequestBuckets : t.Requests;
        const std::vector<std::int64_t>& live = narrowed ? FData.ScopeLiveBuckets : t.Live;
        const std::size_t from = FData.ShownFrom;
        const std::size_t to = FData.ShownTo;
        FOut += "<p>Requests per " + HtmlText(t.UnitText()) + " and the sessions live in each " +
                HtmlText(t.UnitText()) + (narrowed ? " (a session is live from its first event to its last), of "
                                                     "the sessions of this report"
                                                   : " (a session is live from its first event to its last)") +
                ".</p>\n";
        // A range that misses the log leaves no bucket to draw. Stopping here also keeps the empty
        // range away from the scales and the shaded part below.
        if (to <= from) {
            FOut += "<p class=\"muted\">The time range holds none of the log's time.</p>\n</section>\n";
            return;
        }
        constexpr double x0 = 70;
        constexpr double width = 930;
        // Each panel is scaled to the highest value among the buckets shown, so its bars cannot be
        // compared by height with those of the whole log underneath.
        const std::int64_t maxRequests = MaxOf(requests, from, to);
        const std::int64_t maxLive = MaxOf(live, from, to);
        // The extra 60 units hold the whole log's bars and their labels, the lowest of which stand
        // at 324.
        const double height = narrowed ? 330 : 270;
        FOut += "<svg viewBox=\"0 0 1000 " + Coord(height) + "\" role=\"img\" aria-label=\"Requests and live "
                "sessions over time\">\n";
        // The numbers of a panel and its data belong together: the panel from 4 with height 130
        // has its axis at 134, which is the base of the bars, and 124 of height leaves a small
        // space on top. In the same way 150 and 80 give the base 230 of the live area. x0 plus
        // width is 1000, where the axis ends.
        Panel("Requests", 4, 130, maxRequests);
        Bars(requests, from, to, x0, width, 134, 124, maxRequests, "bars");
        Panel("Live", 150, 80, maxLive);
        Steps(live, from, to, x0, width, 230, 74, maxLive);
        AxisLabels(from, to, x0, width, 248);
        if (narrowed) {
            // The whole log below, with the part drawn above marked.
            FOut += "<text x=\"" + Coord(x0 + 6) + "\" y=\"278\" class=\"title\">Whole log</text>\n";
            const std::int64_t maxAll = MaxOf(t.Requests, 0, t.Size());
            // Here the step is one bucket of the whole log, so that the shaded part lies over the
            // buckets drawn above. With 100 buckets the step is 9.3, and buckets 20 to 30 are
            // shaded from x = 256 over a width of 93.
            const double step = width / static_cast<double>(t.Size());
            // Written ahead of the bars because SVG paints in document order: the shade stays
            // behind them. It is at least 1 unit wide, so that a single bucket of a long log can
            // still be found.
            FOut += "<rect class=\"range\" x=\"" + Coord(x0 + static_cast<double>(from) * step) + "\" y=\"268\" "
                    "width=\"" + Coord(std::max(static_cast<double>(to - from) * step, 1.0)) +
                    "\" height=\"42\"/>\n";
            Bars(t.Requests, 0, t.Size(), x0, width, 308, 36, maxAll, "bars all");
            FOut += "<path class=\"axis\" d=\"M" + Coord(x0) + " 308H1000\"/>\n";
            AxisLabels(0, t.Size(), x0, width, 324);
        }
        FOut += "</svg>\n";
        FOut += "<p class=\"meta\"><span class=\"key\" style=\"background:var(--accent)\"></span>requests"
                "<span class=\"key\" style=\"background:var(--live)\"></span>live sessions";
        if (narrowed)
            FOut += "<span class=\"key\" style=\"background:var(--grey)\"></span>requests of the whole log, the "
                    "part above shaded";
        FOut += "</p>\n</section>\n";
    }

    void Tops() {
        // These three lists and Top.Tables are read with the same index, so their entries must
        // follow the order of the kinds in the snapshot.
        static constexpr const char* kTitles[kTopKindCount] = {"Remote addresses", "User agents", "Paths"};
        static constexpr const char* kWhat[kTopKindCount] = {"addresses", "user agents", "paths"};
        static constexpr const char* kColumn[kTopKindCount] = {"Address", "User agent", "Path"};
        FOut += "<section id=\"top\"><h2>Top addresses, user agents and paths</h2>\n"
                "<p>By the requests (Created and Request events) that carry them; a user agent is its "
                "session's.</p>\n<div class=\"tops\">\n";
        for (int kind = 0; kind < kTopKindCount; ++kind) {
            const TTopSnapshot::TTable& table = FData.Top.Tables[kind];
            FOut += "<div><h3>" + std::string(kTitles[kind]) + "</h3>\n<table>\n<tr><th>" + kColumn[kind] + "</th><th class=\"num\">Requests</th><th class=\"num\">Sessions</th></tr>\n";
            // An empty value is a real entry with counts of its own; it gets a muted label, as an
            // empty cell would look like an error.
            for (const TTopEntry& entry : table.Entries)
                FOut += "<tr><td class=\"long mono\">" +
                        (entry.Value.empty() ? std::string("<span class=\"muted\">(empty)</span>") : Esc(entry.Value)) +
                        "</td><td class=\"num\">" + Num(entry.Requests) + "</td><td class=\"num\">" +
                        Num(entry.Sessions) + "</td></tr>\n";
            // Distinct counts the values beyond those listed, so the reader sees how much the
            // table leaves out.
            FOut += "</table>\n<p class=\"meta\">" + Num(static_cast<std::int64_t>(table.Entries.size())) + " of " +
                    Num(table.Distinct) + " " + kWhat[kind] + " shown.</p>\n</div>\n";
        }
        FOut += "</div>\n</section>\n";
    }

    // The same text is the label and the CSS class, so what SeverityText() gives must match the
    // .sev classes in kStyle; an unknown one would show without its colour. The capitals come from
    // the style.
    static std::string Severity(TSeverity severity) {
        const std::string text = SeverityText(severity);
        return "<span class=\"sev " + text + "\">" + text + "</span>";
    }

    // Joins the ids of the sample sessions with spaces. The ellipsis appears when the finding has
    // more sessions than samples, for example 12 sessions with 10 ids kept.
    static std::string SampleList(const TFinding& f) {
        std::string list;
        for (const TFindingSession& s : f.Sessions)
            list += (list.empty() ? "" : " ") + Esc(s.Id);
        if (f.SessionCount > static_cast<std::int64_t>(f.Sessions.size()))
            list += " \xE2\x80\xA6";
        return list;
    }

    void Findings() {
        FOut += "<section id=\"findings\"><h2>Findings</h2>\n<p class=\"counts\">";
        // The order of display is spelled out here and does not depend on the values of the enum;
        // those serve as the index into FindingCounts.
        static constexpr TSeverity kOrder[] = {TSeverity::High, TSeverity::Medium, TSeverity::Low, TSeverity::Info};
        for (const TSeverity s : kOrder)
            FOut += "<span>" + Severity(s) + " " + Num(FData.FindingCounts[static_cast<std::size_t>(s)]) + "</span>";
        FOut += "</p>\n";
        if (FData.Findings.empty()) {
            FOut += "<p class=\"muted\">No finding.</p>\n</section>\n";
            return;
        }
        FOut += "<p>The most severe first; the rules and their thresholds are those of <code>kxlog findings</code>.";
        // The counts above take in findings cut off by the limit, so a shorter list has to say so,
        // or the two would seem to disagree.
        if (static_cast<std::int64_t>(FData.Findings.size()) < FData.FindingsTotal())
            FOut += " The first " + Num(static_cast<std::int64_t>(FData.Findings.size())) + " of " +
                    Num(FData.FindingsTotal()) + " are listed; <code>kxlog findings</code> lists them all.";
        FOut += "</p>\n<table>\n<tr><th>Severity</th><th>Rule</th><th>Subject</th><th class=\"num\">Count</th>"
                "<th>First</th><th>Last</th><th>Evidence</th><th>Sessions</th></tr>\n";
        for (std::size_t i = 0; i < FData.Findings.size(); ++i) {
            const TFinding& f = FData.Findings[i];
            const TRuleInfo& rule = RuleInfo(f.Rule);
            FOut += "<tr id=\"f" + std::to_string(i) + "\"><td>" + Severity(f.Severity) + "</td><td><code>" +
                    rule.Id + "</code><br><span class=\"meta\">" + HtmlText(rule.Title) +
                    "</span></td><td class=\"long mono subject\">" + Esc(f.Subject) + "</td><td class=\"num\">" +
                    Num(f.Count) + "</td><td class=\"mono\">" + HtmlText(TimeText(f.First)) +
                    "</td><td class=\"mono\">" + HtmlText(TimeText(f.Last)) + "</td><td class=\"long\">" +
                    Esc(f.Evidence) + "</td><td class=\"long mono\">" + Num(f.SessionCount) + (f.Sessions.empty() ? std::string() : ": " + SampleList(f)) +
                    "</td></tr>\n";
        }
        FOut += "</table>\n</section>\n";
    }

    // The strip of one session: its requests along the span, coloured by
    // network, one tick per column at most (in the colour of its first
    // request), so that a strip never takes more than a few KB.
    void Strip(const TFindingEvidence& evidence, const TStripSession& strip) {
        // Has to equal the width in the view box and the base line below, which are written as
        // literals.
        constexpr int kWidth = 600;
        // At least 1, so that a finding whose requests all share one stamp does not divide by
        // zero; they are then drawn at the left end.
        const double span = static_cast<double>(std::max<std::int64_t>(evidence.ToMs - evidence.FromMs, 1));
        // Maps a stamp to a column from 2 to 598, which leaves a small margin at both ends. With a
        // span of 60000 ms, a stamp 15000 ms after the start gives 0.25 * 596 + 2 = 151. The clamp
        // puts stamps outside the span at the edge and keeps the column a valid index into the
        // arrays below.
        const auto xOf = [&](std::int64_t ms) {
            const double place = static_cast<double>(ms - evidence.FromMs) / span;
            return std::clamp(static_cast<int>(place * (kWidth - 4)) + 2, 2, kWidth - 2);
        };
        // Without a kept aspect ratio the drawing stretches to the width of its cell at a constant
        // height. The ticks therefore ask for a stroke that does not scale, or their thickness
        // would change with the page.
        FOut += "<svg viewBox=\"0 0 600 26\" preserveAspectRatio=\"none\"><path class=\"base\" d=\"M0 22H600\"/>";
        // One path for each network with a colour of its own and one for the rest: 3 networks need
        // 3, 12 need 9. A mark's Network must be a place in evidence.Networks, since the index
        // into paths relies on it.
        const std::size_t colours = std::min(evidence.Networks.size(), kNetworkColours + 1);
        std::vector<std::uint8_t> drawn(kWidth + 1, 0);
        std::vector<std::string> paths(colours);
        for (const TStripRequest& mark : strip.Marks) {
            const std::size_t colour = std::min<std::size_t>(mark.Network, kNetworkColours);
            const int x = xOf(mark.Ms);
            // The column is taken by whichever request comes first in Marks, whatever its network.
            // This bounds the strip by its width and not by the number of requests.
            if (drawn[static_cast<std::size_t>(x)] != 0)
                continue;
            drawn[static_cast<std::size_t>(x)] = 1;
            paths[colour] += "M" + std::to_string(x) + " 6V22";
        }
        // Ticks of one colour share one path, so the class and the attributes are written once per
        // colour.
        for (std::size_t colour = 0; colour < colours; ++colour)
            if (!paths[colour].empty())
                FOut += "<path class=\"ticks " + NetworkClass(static_cast<std::uint32_t>(colour)) +
                        "\" vector-effect=\"non-scaling-stroke\" d=\"" + paths[colour] + "\"/>";
        // The marks, one per column too.
        const auto marks = [&](const std::vector<std::int64_t>& stamps, const char* cls, const char* shape) {
            // A fresh set for each kind of mark: a destruction and a reset in the same column both
            // show, and neither is hidden by a tick there.
            std::vector<std::uint8_t> marked(kWidth + 1, 0);
            for (const std::int64_t ms : stamps) {
                const int x = xOf(ms);
                if (marked[static_cast<std::size_t>(x)] != 0)
                    continue;
                marked[static_cast<std::size_t>(x)] = 1;
                // The shape is 8 units wide and starts 4 to the left, so its tip is at x: for
                // column 151 it runs from 147 to 155.
                FOut += "<path class=\"" + std::string(cls) + "\" d=\"M" + std::to_string(x - 4) + shape + "\"/>";
            }
        };
        // Destructions point down from the top edge to 6, where the ticks begin; resets point up
        // from the bottom edge to 21. Apart like this, both can be read at the same moment of the
        // strip.
        marks(strip.Destroyed, "destroyed", " 0h8l-4 6z");
        marks(strip.Resets, "reset", " 26h8l-4 -5z");
        FOut += "</svg>";
    }

    // Writes one article per finding with its facts, the legend of its networks and a strip per
    // session. The colours hold within one article: the same network can have another colour in
    // the next.
    void Evidence() {
        if (FData.Evidence.empty())
            return;
        FOut += "<section id=\"evidence\"><h2>Sessions of the findings of medium severity and above</h2>\n"
                "<p>Each session's requests along the finding's time, coloured by the network they came from "
                "(the /24 of an IPv4 address, the /64 of an IPv6 one); "
                "<svg style=\"display:inline;width:10px;height:8px\" viewBox=\"0 0 8 6\"><path class=\"destroyed\" "
                "d=\"M0 0h8l-4 6z\"/></svg> marks a destruction, "
                "<svg style=\"display:inline;width:10px;height:8px\" viewBox=\"0 0 8 6\"><path class=\"reset\" "
                "d=\"M0 6h8l-4 -6z\"/></svg> a Reset Id.";
        if (FData.EvidenceLeftOut > 0)
            FOut += " " + Num(FData.EvidenceLeftOut) + " more findings of medium severity and above are listed "
                    "above without their sessions.";
        FOut += "</p>\n";
        for (const TFindingEvidence& evidence : FData.Evidence) {
            // The place is used unchecked, so it must lie within FData.Findings, and that list
            // must not be sorted or shortened once the evidence refers to it.
            const TFinding& f = FData.Findings[evidence.Finding];
            const TRuleInfo& rule = RuleInfo(f.Rule);
            FOut += "<article>\n<h3>" + Severity(f.Severity) + " <code>" + rule.Id + "</code> " +
                    HtmlText(rule.Title) + ": <span class=\"long mono\">" + Esc(f.Subject) + "</span></h3>\n";
            FOut += "<p class=\"long\">" + Esc(f.Evidence) + "</p>\n<p class=\"meta\">Count " + Num(f.Count) +
                    ", from " + HtmlText(TimeText(f.First)) + " to " + HtmlText(TimeText(f.Last)) + "; " +
                    Num(f.SessionCount) + (f.SessionCount == 1 ? " session" : " sessions");
            if (f.SessionCount > static_cast<std::int64_t>(f.Sessions.size()))
                FOut += ", " + Num(static_cast<std::int64_t>(f.Sessions.size())) + " shown";
            FOut += ".</p>\n";
            if (!evidence.Networks.empty()) {
                FOut += "<p class=\"meta\">Networks:";
                // Runs one step past the coloured networks: that last key, in the shared colour,
                // stands for all the rest. Eleven networks give eight names and "3 more"; eight or
                // fewer give just their names.
                for (std::size_t n = 0; n < evidence.Networks.size() && n <= kNetworkColours; ++n) {
                    FOut += "<span class=\"key " + NetworkClass(static_cast<std::uint32_t>(n)) + "\"></span>";
                    FOut += n < kNetworkColours
                                ? "<span class=\"mono\">" + Esc(evidence.Networks[n]) + "</span>"
                                : Num(static_cast<std::int64_t>(evidence.Networks.size() - kNetworkColours)) +
                                      " more";
                }
                FOut += "</p>\n";
            }
            // With no sessions there is neither a table nor a time line, but the article still has
            // to be closed.
            if (evidence.Sessions.empty()) {
                FOut += "</article>\n";
                continue;
            }
            FOut += "<table>\n";
            for (const TStripSession& strip : evidence.Sessions) {
                FOut += "<tr><td class=\"sid long\"><span class=\"mono\">" + Esc(strip.Id) + "</span>";
                // A session the registry does not have keeps its row, so that its id is not lost,
                // with an empty second cell to fill the column of the strips.
                if (!strip.Found) {
                    FOut += "<br><span class=\"outside\">not in the log</span></td><td></td></tr>\n";
                    continue;
                }
                if (!strip.InScope)
                    FOut += " <span class=\"outside\">(outside this report's part)</span>";
                FOut += "<br><span class=\"meta\"><span class=\"mono\">" + Esc(strip.RemoteAddr) + "</span> \xC2\xB7 " +
                        Num(strip.Requests) + (strip.Requests == 1 ? " request" : " requests") + " \xC2\xB7 " +
                        Esc(strip.UserAgent) + "</span></td><td class=\"strip\">";
                // Without a valid stamp there is no span to place anything on, and kNoStamp must
                // not enter the arithmetic of Strip(). The row still tells the number of requests.
                if (evidence.FromMs != kNoStamp)
                    Strip(evidence, strip);
                FOut += "</td></tr>\n";
            }
            FOut += "</table>\n";
            // The ends of the span are written once under all strips, which share it. The left
            // margin of .spanline in kStyle equals the width of the id column, so the times stand
            // below the ends of the strips.
            if (evidence.FromMs != kNoStamp)
                FOut += "<div class=\"spanline mono\"><span>" + HtmlText(StampText(evidence.FromMs)) +
                        "</span><span>" + HtmlText(StampText(evidence.ToMs)) + "</span></div>\n";
            FOut += "</article>\n";
        }
        FOut += "</section>\n";
    }

    const TReportData& FData;
    std::string FOut;
};

} // namespace

// The page object lives for this one call, so data has to stay valid just until it returns; the
// result is a string of its own.
std::string ReportHtml(const TReportData& data, const TReportPage& page) {
    return TPage(data).Write(page);
}
