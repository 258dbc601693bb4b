'use strict';
// The reader's versions and settings through the krolib package. Changes nothing.
// Usage: node samples/info.js PORT        e.g. node samples/info.js COM3
const {Reader, KROError} = require('..');

const port = process.argv[2];
if (!port) {
  console.error('usage: node info.js PORT');
  process.exit(2);
}
let reader;
try {
  reader = new Reader(port);
  const text = (bytes) => JSON.stringify(bytes.toString('latin1'));
  console.log(`hardware version: ${text(reader.hardwareVersion())}`);
  console.log(`firmware version: ${text(reader.firmwareVersion())}`);
  console.log(`status: 0x${reader.status().toString(16).padStart(2, '0')}`);
  console.log(`ID code: ${reader.idCode().map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(',')}`);
  console.log(`key at the reader: ${text(reader.readId())}`);
} catch (error) {
  console.error(error instanceof KROError ? `${error.message} (${error.function}, code ${error.code})` : error.message);
  process.exitCode = 1;
} finally {
  if (reader) reader.close();
}
