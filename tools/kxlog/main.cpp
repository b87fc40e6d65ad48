#include "platform/BuildChecks.h"
#include "platform/LocaleText.h"
#include "query/SqliteProcess.h"
#include "tools/kxlog/KxLog.h"

#include <cstdio>
#include <locale>

int main(int argc, char** argv) {
    // Dates and times follow the environment's locale; an unknown or broken
    // locale setting falls back to the classic one.
    std::locale::global(EnvironmentLocale());
    ConfigureSqlite();
    // The loaded model is left to the end of the process, except in builds
    // that check for leaks.
    const bool releaseModel = kAddressSanitizer;
    return RunKxLog(argc, argv, stdout, stderr, releaseModel);
}
