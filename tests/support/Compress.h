// Compressed copies of a file's bytes, as gzip and zstd write them, for the
// suites that read compressed logs.
#pragma once

#include <vector>

namespace kxtest {

using TPacked = std::vector<unsigned char>;

// One gzip member.
TPacked Gzip(const std::vector<unsigned char>& in);
// One zstd frame.
TPacked Zstd(const std::vector<unsigned char>& in);
// One zstd frame with its checksum, as the zstd program writes it.
TPacked ZstdChecked(const std::vector<unsigned char>& in);
// One gzip member of stored blocks: its size depends on the input's size
// only.
TPacked GzipStored(const std::vector<unsigned char>& in);

} // namespace kxtest
