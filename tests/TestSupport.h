// Small pieces shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kxtest {

// Names the instances of a table after the "name" field of their case.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace kxtest
