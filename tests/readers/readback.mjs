// Reads a Parquet export of kxlog back with two independent readers, DuckDB
// (@duckdb/node-api) and hyparquet (with hyparquet-compressors for ZSTD), and
// compares what they read with what `kxlog sql` answers over the same log:
// the counts of events and sessions, the distinct sessions of the events,
// the events per day (the day=... folder) and per file, and every column of
// every row of both tables.
//
//   node readback.mjs KXLOG DIR FILE...    (in the folder of the readers)
//
// Exit status: 0 all agree, 1 a difference (each one printed), 2 a usage
// or program error, 3 a reader is not installed (npm ci in this folder).
import { execFileSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const [kxlog, dir, ...files] = process.argv.slice(2)
if (!kxlog || !dir || files.length === 0) {
  console.error('usage: node readback.mjs KXLOG DIR FILE...')
  process.exit(2)
}

// The readers come from the node_modules of the working folder (where
// npm ci installed this folder's package-lock.json).
const require = createRequire(join(process.cwd(), 'package.json'))
const load = name => import(pathToFileURL(require.resolve(name)).href)
let duckdb, hyparquet, compressors
try {
  duckdb = await load('@duckdb/node-api')
  hyparquet = await load('hyparquet')
  compressors = (await load('hyparquet-compressors')).compressors
} catch (error) {
  console.error(`READERS MISSING: ${error.message}\n(install them with: npm ci, in ${process.cwd()})`)
  process.exit(3)
}

const kNullDay = '__HIVE_DEFAULT_PARTITION__'
const timeColumns = new Set(['time', 'created', 'destroyed', 'last_access'])

// ------------------------------------------------------------ the reference

function kxlogSql(query) {
  const out = execFileSync(kxlog, ['sql', '--json', ...files, query], {
    encoding: 'utf8', maxBuffer: 1 << 30, env: { ...process.env, LC_ALL: 'C' },
  })
  return JSON.parse(out)
}

// A time text 'YYYY-MM-DD HH:MM:SS.sss' as milliseconds since 1970 (no zone).
function textMillis(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})$/.exec(text)
  if (!m) throw new Error(`not a time text: ${text}`)
  const date = new Date(0)
  date.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  date.setUTCHours(Number(m[4]), Number(m[5]), Number(m[6]), Number(m[7]))
  return date.getTime()
}

// Every value as plain JSON-able data: integers and doubles as numbers,
// times as milliseconds, texts as texts, NULL as null.
function normal(value, column) {
  if (value === null || value === undefined) return null
  if (typeof value === 'bigint') return Number(value)
  if (value instanceof Date) return value.getTime()
  if (timeColumns.has(column) && typeof value === 'string') return textMillis(value)
  if (typeof value === 'object' && 'micros' in value) return Number(value.micros / 1000n)
  return value
}

function normalRows(rows) {
  return rows.map(row => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, normal(v, k)])))
}

const expected = {
  events: kxlogSql('SELECT count(*) AS n FROM events')[0].n,
  sessions: kxlogSql('SELECT count(*) AS n FROM sessions')[0].n,
  distinctSessions: kxlogSql('SELECT count(DISTINCT session_id) AS n FROM events')[0].n,
  perDay: kxlogSql('SELECT substr(time, 1, 10) AS day, count(*) AS n FROM events GROUP BY 1 ORDER BY 1'),
  perFile: kxlogSql('SELECT file, count(*) AS n FROM events GROUP BY file ORDER BY file'),
  eventRows: normalRows(kxlogSql('SELECT * FROM events ORDER BY session_id, row')),
  sessionRows: normalRows(kxlogSql('SELECT * FROM sessions ORDER BY list_row')),
}
const eventColumns = expected.eventRows.length ? Object.keys(expected.eventRows[0]) : []
const sessionColumns = expected.sessionRows.length ? Object.keys(expected.sessionRows[0]) : []

// ------------------------------------------------------------ comparing

let differences = 0
function report(reader, what, detail) {
  ++differences
  if (differences <= 40) console.log(`${reader}: ${what}: ${detail}`)
}

function same(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return Object.is(a, b) || a === b
  return a === b
}

function compareRows(reader, table, got, want, columns) {
  if (got.length !== want.length) {
    report(reader, table, `${got.length} rows, expected ${want.length}`)
    return
  }
  for (let i = 0; i < want.length; ++i) {
    for (const column of columns) {
      const g = normal(got[i][column], column)
      if (!same(g, want[i][column]))
        report(reader, `${table} row ${i + 1} column ${column}`, `${JSON.stringify(g)}, expected ${JSON.stringify(want[i][column])}`)
    }
  }
}

function compareAll(reader, got) {
  for (const key of ['events', 'sessions', 'distinctSessions'])
    if (normal(got[key]) !== expected[key]) report(reader, key, `${got[key]}, expected ${expected[key]}`)
  for (const key of ['perDay', 'perFile']) {
    const g = JSON.stringify(normalRows(got[key]))
    const w = JSON.stringify(expected[key])
    if (g !== w) report(reader, key, `${g}, expected ${w}`)
  }
  compareRows(reader, 'events', got.eventRows, expected.eventRows, eventColumns)
  compareRows(reader, 'sessions', got.sessionRows, expected.sessionRows, sessionColumns)
}

// The byte order of UTF-8 texts (SQLite's BINARY collation), NULL first.
function compareUtf8(a, b) {
  if (a === null || b === null) return a === b ? 0 : a === null ? -1 : 1
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'))
}

// ------------------------------------------------------------ DuckDB

async function readWithDuckDB() {
  const instance = await duckdb.DuckDBInstance.create(':memory:')
  const connection = await instance.connect()
  const quoted = text => `'${text.replaceAll("'", "''")}'`
  const eventsGlob = quoted(join(dir, 'events', '*', '*.parquet'))
  const sessionsGlob = quoted(join(dir, 'sessions', '*.parquet'))
  await connection.run(`CREATE VIEW events AS SELECT * FROM read_parquet(${eventsGlob},
                          hive_partitioning = true, hive_types = {'day': VARCHAR})`)
  await connection.run(`CREATE VIEW sessions AS SELECT * FROM read_parquet(${sessionsGlob})`)
  const rows = async sql => (await connection.runAndReadAll(sql)).getRowObjects()
  const one = async sql => (await rows(sql))[0].n
  const select = columns => columns.map(c => (timeColumns.has(c) ? `epoch_ms(${c}) AS ${c}` : c)).join(', ')

  // What the files declare: ZSTD pages, and a minimum and maximum of the
  // time in every row group that has a time.
  const meta = await rows(`SELECT path_in_schema AS col, compression, stats_min_value, stats_max_value,
                             stats_null_count, row_group_num_rows AS n
                           FROM parquet_metadata(${eventsGlob})`)
  for (const chunk of meta) {
    if (chunk.compression !== 'ZSTD') report('duckdb', `column ${chunk.col}`, `compression ${chunk.compression}`)
    if (chunk.col === 'time' && normal(chunk.stats_null_count) < normal(chunk.n) &&
        (chunk.stats_min_value === null || chunk.stats_max_value === null))
      report('duckdb', 'time statistics', 'a row group without the minimum and maximum')
  }
  const eventsHere = expected.events > 0
  const got = {
    events: eventsHere ? await one('SELECT count(*) AS n FROM events') : 0,
    sessions: await one('SELECT count(*) AS n FROM sessions'),
    distinctSessions: eventsHere ? await one('SELECT count(DISTINCT session_id) AS n FROM events') : 0,
    perDay: eventsHere ? await rows('SELECT day, count(*) AS n FROM events GROUP BY day ORDER BY day NULLS FIRST') : [],
    perFile: eventsHere ? await rows('SELECT file, count(*) AS n FROM events GROUP BY file ORDER BY file NULLS FIRST') : [],
    eventRows: eventsHere ? await rows(`SELECT ${select(eventColumns)} FROM events ORDER BY session_id NULLS FIRST, row`) : [],
    sessionRows: sessionColumns.length
      ? await rows(`SELECT ${select(sessionColumns)} FROM sessions ORDER BY list_row`) : [],
  }
  connection.closeSync()
  return got
}

// ------------------------------------------------------------ hyparquet

function parquetFiles(folder) {
  const found = []
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name)
    if (entry.isDirectory()) found.push(...parquetFiles(path))
    else if (entry.name.endsWith('.parquet')) found.push(path)
  }
  return found
}

async function readFile(path) {
  const file = await hyparquet.asyncBufferFromFile(path)
  return hyparquet.parquetReadObjects({ file, compressors })
}

function countBy(rows, key) {
  const counts = new Map()
  for (const row of rows) counts.set(row[key], (counts.get(row[key]) ?? 0) + 1)
  return [...counts].sort(([a], [b]) => compareUtf8(a, b))
    .map(([value, n]) => ({ [key]: value, n }))
}

async function readWithHyparquet() {
  const events = []
  for (const path of parquetFiles(join(dir, 'events'))) {
    const day = /day=([^/]*)/.exec(path)[1]
    for (const row of await readFile(path)) events.push({ ...row, day: day === kNullDay ? null : day })
  }
  const sessions = []
  for (const path of parquetFiles(join(dir, 'sessions'))) sessions.push(...await readFile(path))
  events.sort((a, b) => compareUtf8(a.session_id, b.session_id) || normal(a.row) - normal(b.row))
  sessions.sort((a, b) => normal(a.list_row) - normal(b.list_row))
  return {
    events: events.length,
    sessions: sessions.length,
    distinctSessions: new Set(events.map(e => e.session_id).filter(id => id !== null)).size,
    perDay: countBy(events, 'day'),
    perFile: countBy(events, 'file'),
    eventRows: events,
    sessionRows: sessions,
  }
}

// ------------------------------------------------------------ main

try {
  compareAll('duckdb', await readWithDuckDB())
  compareAll('hyparquet', await readWithHyparquet())
} catch (error) {
  console.log(`reading failed: ${error.stack ?? error}`)
  process.exit(2)
}
console.log(`${expected.events} events, ${expected.sessions} sessions, ${expected.perDay.length} days: ` +
  (differences === 0 ? 'both readers agree with kxlog sql' : `${differences} differences`))
process.exit(differences === 0 ? 0 : 1)
