/*
 * Compresses the bytes in memory in a single call per format, into a string first sized to the
 * library's worst-case bound and then cut to the length really written.
 */
#include "fuzz/FuzzFiles.h"

#include <zlib.h>
#include <zstd.h>

std::string FuzzCompress(std::string_view bytes, bool gzip) {
    std::string out;
    if (gzip) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: a gzip header
        out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH can end the stream in this one call because next_in and next_out already cover
        // the whole input and the bound.
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    out.resize(ZSTD_compressBound(bytes.size()));
    out.resize(ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size()));
    ZSTD_freeCCtx(context);
    return out;
}
