// Small logs for the finding rules: a registry filled from records, clean
// background traffic, and the stamp of a moment given in seconds after noon.
#pragma once

#include "tests/support/RecordBuilder.h"

#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// Noon plus seconds.
inline TDateTime At(double seconds) {
    return kNoon + seconds / 86400.0;
}

using Records = std::vector<Record>;

// A registry holding the records, with the given session timeout (minutes).
inline std::unique_ptr<TSessions> RegistryOf(const Records& records, std::int32_t timeout = 20) {
    auto sessions = std::make_unique<TSessions>();
    sessions->SetSessionTimeout(timeout);
    for (const Record& r : records)
        sessions->AddEvent(r);
    return sessions;
}

// Ordinary traffic from noon on: sessions created, used and destroyed from
// an address each, one of them moving to a new id that is used from then.
inline Records CleanTraffic() {
    Records r;
    const char16_t* ids[] = {u"c1", u"c2", u"c3"};
    const char16_t* addrs[] = {u"198.51.100.1", u"198.51.100.77", u"2001:db8:1::5"};
    for (int s = 0; s < 3; ++s) {
        const double t = s * 30.0;
        r.push_back(Record(sekCreated, ids[s], At(t)).Address(addrs[s]).Path(u"/home"));
        r.push_back(Record(sekRequest, ids[s], At(t + 40)).Address(addrs[s]).Path(u"/cart").Content({u"item=4"}));
        r.push_back(Record(sekRequest, ids[s], At(t + 200)).Address(addrs[s]).Path(u"/pay").Cookies({u"pref=1"}));
        r.push_back(Record(sekDestroyed, ids[s], At(t + 260)).Address(addrs[s]).Path(u"/logout"));
    }
    r.push_back(Record(sekCreated, u"c4", At(10)).Address(u"192.0.2.10").Path(u"/login"));
    r.push_back(Record(sekResetId, u"c4", At(70)).Address(u"192.0.2.10").Path(u"/login").NewId(u"c5"));
    r.push_back(Record(sekRequest, u"c5", At(71)).Address(u"192.0.2.10").Path(u"/account"));
    r.push_back(Record(sekRequest, u"c5", At(400)).Address(u"192.0.2.11").Path(u"/account"));
    return r;
}

inline Records operator+(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace kxtest
