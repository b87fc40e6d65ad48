// The values of the SQL tables' columns, computed from a registry (internal
// to the query library). The virtual tables (LogTables.cpp) hand these very
// values to SQLite, and the Parquet export (ParquetExport.cpp) writes them
// without going through SQLite, so that both show the same values.
//
// Contract:
// - A text value is a std::string_view of UTF-8; one whose data() is null is
//   NULL (SQLite makes NULL of a text given as a null pointer; the tables
//   hand these views over as they are). A view points into the registry or
//   into the caller's buffer, and holds while neither changes.
// - A time is FormatQueryTime's text (LogTables.h), NULL where the stamp is
//   no date-time; a stamp is a REAL, NULL where it is not a number.
// - Threads: every function only reads the registry; the buffers are the
//   caller's.
#pragma once

#include "session_log/RecordCodec.h"
#include "session_log/SessionView.h"

#include <cstdint>
#include <string>
#include <string_view>

class TSession;
class TSessions;

// A session's id. An id the registry keeps as ASCII bytes is given in place
// (the registry's texts do not move while it is not written; returns true);
// any other is converted into buffer (false).
bool IdUtf8(const TSession& session, std::string& buffer, std::string_view& out);

// A record's text (not a field list) read by ReadFieldViews: a file's text
// (well-formed UTF-8, checked as it was read) and an ASCII text of the
// registry's buffer in place, any other converted into buffer.
std::string_view FieldTextUtf8(const TFieldView& view, const TRecordLayout& layout,
                               std::string& buffer);

// A record's field list in the grid's form (every entry followed by "; ",
// every CR LF in an entry made "; "), in buffer; "" for an empty list.
std::string_view FieldListUtf8(const TFieldView& view, std::string& buffer);

// The grid's Event text of a kind.
const std::string& KindTextUtf8(TSessionEventKind kind);

// The path of the log's file, as it was given, in buffer; NULL for a record
// that came from no file.
std::string_view FileUtf8(const TSessions& sessions, std::int32_t file, std::string& buffer);

// The record field behind an event column (SessionColumns.h), or
// kRecordFieldCount for a column that is no record text.
TRecordField EventField(int column);
