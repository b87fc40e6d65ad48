// The fixed sample logs committed under samples/ (described record by record
// in samples/README.md). kxloggen --samples writes them; a test checks that
// the committed files are byte for byte what this code builds.
#pragma once

#include <string>
#include <vector>

struct TSampleFile {
    std::string FileName;
    std::vector<unsigned char> Bytes;
};

// example.log, v1.log, v2.log, v3.log, v4.log, all-kinds.log, truncated.log.
std::vector<TSampleFile> BuildSampleFiles();
