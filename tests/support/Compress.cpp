/*
 * Packs a byte vector in memory in one call, with zlib for gzip and libzstd for zstd. Each
 * function sizes its output to the library's upper bound and then cuts it to the bytes written.
 */
#include "tests/support/Compress.h"

#include <zlib.h>
#include <zstd.h>

namespace kxtest {

namespace {

TPacked GzipAt(const std::vector<unsigned char>& in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip header
    // The bound is asked after deflateInit2, as it depends on the stream's settings; with this
    // much room a single Z_FINISH call takes the whole input.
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

} // namespace

TPacked Gzip(const std::vector<unsigned char>& in) {
    return GzipAt(in, 6);
}

TPacked GzipStored(const std::vector<unsigned char>& in) {
    return GzipAt(in, 0);
}

TPacked ZstdChecked(const std::vector<unsigned char>& in) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    // ZSTD_compress, used by Zstd, writes no checksum, hence the context.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    TPacked out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress2(context, out.data(), out.size(), in.data(), in.size()));
    ZSTD_freeCCtx(context);
    return out;
}

TPacked Zstd(const std::vector<unsigned char>& in) {
    TPacked out(ZSTD_compressBound(in.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

} // namespace kxtest
