// The rows of a query on an SQLite database file, for the tests of what the
// export writes.
#pragma once

#include <string>
#include <vector>

namespace kxtest {

// Every row of sql on the database at path (opened read-only), each as its
// cells' texts joined by '|', NULL for a null cell. A file that does not
// open or a statement that does not prepare fails the test.
std::vector<std::string> DatabaseRows(const std::string& path, const std::string& sql);

} // namespace kxtest
