/*
 * Runs one query on an SQLite file and gives its rows as strings, reporting errors as test
 * failures.
 */
#include "tests/support/DatabaseRows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kxtest {

std::vector<std::string> DatabaseRows(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
        // A failed open still leaves a handle, which holds the message and has to be closed.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db);
    // After a failed prepare st is null and the result stays empty.
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // A 1 beside a null gives 1|NULL.
            row += (i > 0 ? "|" : "") + (t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

} // namespace kxtest
