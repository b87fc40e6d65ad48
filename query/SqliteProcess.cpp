#include "query/SqliteProcess.h"

#include "kit/Memory.h"

#include <sqlite3.h>

#include <cstddef>
#include <new>

void ConfigureSqlite() {
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK)
        return; // SQLite is in use already: it stays as it is
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) != SQLITE_OK || header <= 0)
        return;
    constexpr std::size_t kBlockBytes = kx::kHugePageBytes;
    // A slot holds a page of the default size and its header.
    const std::size_t slot = (4096 + static_cast<std::size_t>(header) + 7) & ~std::size_t{7};
    try {
        void* block = kx::AllocatePages(kBlockBytes); // kept to the process's end
        if (sqlite3_config(SQLITE_CONFIG_PAGECACHE, block, static_cast<int>(slot),
                           static_cast<int>(kBlockBytes / slot)) != SQLITE_OK)
            kx::FreePages(block, kBlockBytes);
    } catch (const std::bad_alloc&) {
        // SQLite takes its pages from the heap.
    }
}
