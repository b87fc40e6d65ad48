#include "query/SessionColumns.h"

#include <cstring>

namespace {

bool IsColumn(int column) {
    return column >= 0 && column < kSessionColumnCount;
}

} // namespace

const char* SessionColumnName(int column) {
    return IsColumn(column) ? kSessionColumns[column].Name : "";
}

const char* SessionColumnType(int column) {
    return IsColumn(column) ? kSessionColumns[column].SqlType : "";
}

TColumnKind SessionColumnKind(int column) {
    return IsColumn(column) ? kSessionColumns[column].Kind : TColumnKind::Number;
}

std::string ColumnDeclarations(std::span<const TColumnInfo> columns, const char* primaryKey) {
    std::string text;
    for (const TColumnInfo& column : columns) {
        if (!text.empty())
            text += ", ";
        text += column.Name;
        text += ' ';
        text += column.SqlType;
        if (primaryKey != nullptr && std::strcmp(column.Name, primaryKey) == 0)
            text += " PRIMARY KEY";
    }
    return text;
}
