// Runs SQL statements in DuckDB (@duckdb/node-api) on one in-memory
// connection, in order, and prints the rows of each as one line of JSON.
//
//   node query.mjs STATEMENT...    (in the folder of the readers)
//
// Exit status: 0 done, 1 a statement failed (its message printed), 3 DuckDB
// is not installed (npm ci in this folder).
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const require = createRequire(join(process.cwd(), 'package.json'))
let duckdb
try {
  duckdb = await import(pathToFileURL(require.resolve('@duckdb/node-api')).href)
} catch (error) {
  console.error(`READERS MISSING: ${error.message}\n(install them with: npm ci, in ${process.cwd()})`)
  process.exit(3)
}
const instance = await duckdb.DuckDBInstance.create(':memory:')
const connection = await instance.connect()
try {
  for (const sql of process.argv.slice(2))
    console.log(JSON.stringify((await connection.runAndReadAll(sql)).getRowObjectsJson()))
} catch (error) {
  console.error(error.message)
  process.exit(1)
}
