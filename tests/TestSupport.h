// Small pieces shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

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

// A folder of its own under the test's temporary folder, removed with all
// it holds, also the files that programs the test ran wrote there.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "kx_test_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            mPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return mPath; }
    // The path of name in the folder.
    std::string File(const std::string& name) const { return mPath + "/" + name; }
    // Writes the first length bytes (replacing the file) and returns its path.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes, std::size_t length) {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
        return path;
    }
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        return Write(name, bytes, bytes.size());
    }

private:
    std::string mPath;
};

} // namespace kxtest
