#include "platform/LocaleText.h"
#include "tools/kxlog/KxLog.h"

#include <cstdio>
#include <locale>

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReleaseModel = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kReleaseModel = true;
#else
constexpr bool kReleaseModel = false;
#endif
#else
constexpr bool kReleaseModel = false;
#endif
} // namespace

int main(int argc, char** argv) {
    // Dates and times follow the environment's locale; an unknown or broken
    // locale setting falls back to the classic one.
    std::locale::global(EnvironmentLocale());
    // The loaded model is left to the end of the process, except in builds
    // that check for leaks.
    return RunKxLog(argc, argv, stdout, stderr, kReleaseModel);
}
