#include "tests/support/Compress.h"

#include <zlib.h>
#include <zstd.h>

namespace kxtest {

TPacked Gzip(const std::vector<unsigned char>& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip header
    TPacked out(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TPacked Zstd(const std::vector<unsigned char>& in) {
    TPacked out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

} // namespace kxtest
