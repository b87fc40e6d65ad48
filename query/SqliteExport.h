// Writing a registry's two tables into an SQLite database file.
#pragma once

#include <string>

class TSessions;

// Writes a new SQLite database at path (UTF-8) holding the tables `sessions`
// and `events` of the query connection as ordinary tables, with indexes on
// the session id, the time and the remote address. The database is built in
// a file beside path (SqliteExportPartPath) and moved into place at the end,
// so a failure leaves path as it was. An existing regular file at path is
// replaced when replace is true and refused (EQueryError) otherwise; anything
// else at path (a symbolic link, a device, a FIFO, a folder) is always
// refused. Throws EQueryError with SQLite's message, or the registry's own
// exception when a text cannot be read.
void ExportSqliteDatabase(const TSessions& sessions, const std::string& path, bool replace);

// The file an export to path is built in: path + ".part-" + the process id.
// A program that ends on a signal during the export removes it.
std::string SqliteExportPartPath(const std::string& path);
