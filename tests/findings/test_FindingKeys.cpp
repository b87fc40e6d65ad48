// The numbers the findings pass compares instead of texts: two addresses
// have the same network key exactly when network() gives them the same
// text, and two stamps the same minute key exactly when their time texts
// share the minute, at the edges of rounding too.
#include "findings/FindingKeys.h"
#include "findings/TextIds.h"
#include "query/LogFunctions.h"
#include "query/LogQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(NetworkKey, EqualExactlyWhenTheNetworkTextsAre) {
    using namespace std::string_literals;
    const std::vector<std::string> addresses = {
        "192.168.7.200", "192.168.7.1", "192.168.8.1", "::ffff:192.168.7.5", "::FFFF:192.168.7.9",
        "::ffff:c0a8:0701", "0.0.0.0", "255.255.255.255", "2001:db8:a:b:c::1", "2001:DB8:A:B::2",
        "2001:0db8:000a:000b:ffff::", "2001:db8:a:c::1", "::", "::1", "fe80::1%eth0", "", "proxy.local",
        "10.0.0.1:443", "[::1]", "10.0.0.256", "010.1.2.3", " 10.1.2.3", "10.1.2.3\0junk"s,
        std::string(45, '1'), std::string(46, ':'), "::ffff:1.2.3.4.5", "1:2:3:4:5:6:7:8:9"};
    for (const std::string& a : addresses) {
        const TNetworkKey key = NetworkKeyOf(a);
        EXPECT_EQ(key.Known(), !NetworkOf(a).empty()) << a;
        EXPECT_EQ(key.Family, IpFamilyOf(a)) << a;
        for (const std::string& b : addresses) {
            if (key.Known() && NetworkKeyOf(b).Known()) {
                EXPECT_EQ(key == NetworkKeyOf(b), NetworkOf(a) == NetworkOf(b)) << a << " / " << b;
            }
        }
    }
}

// Stamps about a minute's edges: the time text rounds to whole
// milliseconds, half to even, so xx:59.9995 belongs to the next minute.
std::vector<double> EdgeStamps() {
    std::vector<double> stamps;
    const double day = 86400.0;
    for (const double base : {45000.0, 45000.5, 0.0, 1.0, -1.0, -0.5, 2958465.0, -693593.0}) {
        for (const double minute : {0.0, 1.0, 59.0, 1439.0})
            for (const double s : {0.0, 0.0004, 0.0005, 0.00049999, 59.9994, 59.9995, 59.99949999, 59.9996, 60.0,
                                   -0.0004, -0.0005, -0.0006})
                stamps.push_back(base + (minute * 60.0 + s) / day);
        stamps.push_back(std::nextafter(base, 1e9));
        stamps.push_back(std::nextafter(base, -1e9));
    }
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 2958466.0, -693594.5, 1e300, -0.25, 0.25,
                             -1.25, -1e-12, 1e-12})
        stamps.push_back(odd);
    return stamps;
}

TEST(MinuteKey, EqualExactlyWhenTheTimeTextsShareTheMinute) {
    const std::vector<double> stamps = EdgeStamps();
    for (const double a : stamps) {
        const std::optional<std::int64_t> key = MinuteKeyOf(a);
        const std::optional<std::string> text = QueryTimeText(a);
        ASSERT_EQ(key.has_value(), text.has_value()) << a;
        if (!key)
            continue;
        for (const double b : stamps) {
            const std::optional<std::int64_t> other = MinuteKeyOf(b);
            if (!other)
                continue;
            const std::string ta = text->substr(0, 16), tb = QueryTimeText(b)->substr(0, 16);
            EXPECT_EQ(*key == *other, ta == tb) << ta << " / " << tb;
            // Minutes in key order are in the order of their texts.
            EXPECT_EQ(*key < *other, ta < tb) << ta << " / " << tb;
        }
    }
}

TEST(TextIds, NumbersTextsInOrderOfFirstAppearance) {
    TTextIds ids;
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back(i % 7 == 0 ? std::string(static_cast<std::size_t>(i % 300), 'x') : "10.0." + std::to_string(i));
    texts.push_back("");
    texts.push_back(std::string("a\0b", 3));
    texts.push_back(std::string("a\0c", 3));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        bool added = false;
        const std::uint32_t id = ids.Intern(texts[i], &added);
        EXPECT_EQ(ids.Text(id), texts[i]);
        EXPECT_EQ(added, ids.Find(texts[i]) == id && id + 1 == ids.Size());
    }
    for (const std::string& t : texts)
        EXPECT_EQ(ids.Text(ids.Find(t)), t);
    EXPECT_EQ(ids.Find("not there"), TTextIds::kNone);
}

} // namespace
