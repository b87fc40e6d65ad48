// The values of SQL result rows in one expression each, for the tests that
// spell out the rows they expect:
//     using namespace kxtest::sql;
//     {Text("a"), Int(2), Null(), Real(0.5)}
#pragma once

#include "query/LogQuery.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kxtest::sql {

inline TQueryValue Null() {
    return {};
}

inline TQueryValue Int(std::int64_t value) {
    TQueryValue v;
    v.Type = TQueryType::Integer;
    v.Integer = value;
    return v;
}

inline TQueryValue Real(double value) {
    TQueryValue v;
    v.Type = TQueryType::Real;
    v.Real = value;
    return v;
}

inline TQueryValue Text(std::string value) {
    TQueryValue v;
    v.Type = TQueryType::Text;
    v.Text = std::move(value);
    return v;
}

} // namespace kxtest::sql
