// The virtual tables `sessions` and `events` over a registry (internal to
// the query library). The tables read the registry in place on every scan;
// what they derive from many events (a long session's request count, the
// sessions in the order of their ids) is kept between statements and
// brought up to date when the registry has grown.
#pragma once

#include "platform/TimeText.h"

#include <exception>
#include <memory>

class TSessions;
struct sqlite3;

// What the tables keep between statements (defined in LogTables.cpp).
struct TLogTablesCache;

// What the tables of one connection share with it.
struct TLogTablesContext {
    const TSessions* Sessions = nullptr;
    // An exception a table callback caught (it cannot pass through SQLite):
    // the statement that met it fails, and the caller rethrows this.
    std::exception_ptr Pending;
    // Made by RegisterLogTables.
    std::shared_ptr<TLogTablesCache> Cache;
    // Set once a plan reads texts of the records (see
    // TLogQuery::ReadsRecordTexts).
    bool ReadsRecordTexts = false;
};

// Registers the two tables as eponymous virtual tables of db under the given
// names; context must outlive the connection. Returns an SQLite result code.
int RegisterLogTables(sqlite3* db, TLogTablesContext* context, const char* sessionsName,
                      const char* eventsName);

