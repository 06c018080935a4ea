// Sorts the lines of a text file with DuckDB: the lines are loaded as one VARCHAR column
// and written back in byte order (COLLATE "binary"), as `LC_ALL=C sort` orders them.
//
// Usage: node sort_lines.mjs INPUT OUTPUT MEMORY_MB THREADS TEMP_DIR
//   MEMORY_MB  DuckDB's memory_limit, in MiB; it spills the sort to TEMP_DIR beyond it
//   THREADS    DuckDB's threads, or 0 for its default (one per processor)
// The CSV reader and writer carry a line through unchanged only when it is printable ASCII
// without TAB (the column delimiter), and not empty: DuckDB's VARCHAR holds UTF-8 alone, its
// CSV writer has no other encoding, and its reader takes a CR as a line break. Prints one
// line "duckdb version=V threads=N memory_limit=M ms=T" (T: the COPY statement alone);
// exits 1 with DuckDB's message on standard error when the statement fails.
import { DuckDBInstance } from '@duckdb/node-api';

const [input, output, memoryMb, threads, tempDir] = process.argv.slice(2);
if (!tempDir || !/^[0-9]+$/.test(memoryMb) || !/^[0-9]+$/.test(threads)) {
  console.error('usage: node sort_lines.mjs INPUT OUTPUT MEMORY_MB THREADS TEMP_DIR');
  process.exit(2);
}
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const setting = async (name) => (await connection.runAndReadAll(`SELECT current_setting('${name}')::VARCHAR`)).getRows()[0][0];
try {
  await connection.run(`SET memory_limit = '${memoryMb}MiB'`);
  if (threads !== '0') await connection.run(`SET threads = ${threads}`);
  // Lets the sort spill in the memory limit; the ORDER BY still fixes the output's order.
  await connection.run('SET preserve_insertion_order = false');
  await connection.run(`SET temp_directory = ${quoted(tempDir)}`);
  const lines = `read_csv(${quoted(input)}, columns = {'l': 'VARCHAR'}, delim = '\t', quote = '', escape = '',` +
    ` header = false, auto_detect = false, new_line = '\\n')`;
  const started = performance.now();
  await connection.run(`COPY (SELECT l FROM ${lines} ORDER BY l COLLATE "binary") TO ${quoted(output)}` +
    ` (FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER '\t')`);
  const ms = Math.round(performance.now() - started);
  const version = (await connection.runAndReadAll('SELECT version()')).getRows()[0][0];
  console.log(`duckdb version=${version} threads=${await setting('threads')} memory_limit=${(await setting('memory_limit')).replaceAll(' ', '')} ms=${ms}`);
} catch (error) {
  console.error(`duckdb: ${error.message.split('\n')[0]}`);
  process.exit(1);
} finally {
  connection.closeSync();
}
