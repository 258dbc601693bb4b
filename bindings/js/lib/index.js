'use strict';
// Node.js binding of KROLib.dll on koffi: every export as the C function
// (`raw`), and a small layer over it: a Reader class for the session,
// Buffers in and out, and KROError, which carries the function and its
// result code.
const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

const KRO_OK = 0;
const KRO_FAIL = 1;
const KRO_TIMEOUT = 4;
const KRO_MODE_SERIAL = 50;
const OP_WRITE = '<'.charCodeAt(0);
const OP_READ = '='.charCodeAt(0);
const OP_ALT = '?'.charCodeAt(0);
const VERSION_BUFFER_SIZE = 2048;
const ID_BUFFER_SIZE = 2048;
const AFFIX_BUFFER_SIZE = 2047;
const PS2_BLOCK_SIZE = 433;
const AFFIX_MAX = 255;

// Called by KROFWUpdateEx with the bytes of the image read so far.
const KROFWProgress = koffi.proto('int __stdcall KROFWProgress(uint64_t bytes_read, uint64_t total, void *context)');

// Every export of KROLib.dll with its C declaration. koffi finds the 32-bit
// DLL's decorated stdcall names (_OpenKROService@16) by the plain name;
// KROResetDefault is exported there under its C++ name only.
const DECLARATIONS = {
  OpenKROService: 'int __stdcall OpenKROService(int mode, const char *port, const char *baud, const char *parity)',
  CloseKROService: 'int __stdcall CloseKROService()',
  KROHWVer: 'int __stdcall KROHWVer(uint8_t *text, uint32_t *length)',
  KROFWVer: 'int __stdcall KROFWVer(uint8_t *text, uint32_t *length)',
  KROStatus: 'int __stdcall KROStatus(int op, uint8_t *value)',
  KROUART: 'int __stdcall KROUART(int op, uint8_t *value)',
  KROIDCode: 'int __stdcall KROIDCode(int op, uint8_t *first, uint8_t *second)',
  KROResetDefault: 'void __stdcall KROResetDefault()',
  KROSaveData: 'int __stdcall KROSaveData()',
  KROBuzzerOn: 'int __stdcall KROBuzzerOn()',
  KROGetID: 'int __stdcall KROGetID(uint8_t *id, uint32_t *length)',
  KROReadID: 'int __stdcall KROReadID(int op, uint8_t *id, uint32_t *length)',
  KROPreAmble: 'int __stdcall KROPreAmble(int op, uint8_t *text, uint32_t *length)',
  KROPostAmble: 'int __stdcall KROPostAmble(int op, uint8_t *text, uint32_t *length)',
  KRORemoveAmble: 'int __stdcall KRORemoveAmble(int op, uint8_t *text, uint32_t *length)',
  KROPreAmblePS2: 'int __stdcall KROPreAmblePS2(int op, uint8_t *text, uint32_t *length)',
  KROPostAmblePS2: 'int __stdcall KROPostAmblePS2(int op, uint8_t *text, uint32_t *length)',
  KRORemoveAmblePS2: 'int __stdcall KRORemoveAmblePS2(int op, uint8_t *text, uint32_t *length)',
  KROPS2Data: 'int __stdcall KROPS2Data(int op, uint8_t *data, uint32_t *length)',
  KROFWUpdate: 'int __stdcall KROFWUpdate(const char *image_path)',
  KROFWUpdateEx: 'int __stdcall KROFWUpdateEx(const char *image_path, KROFWProgress *progress, void *context)',
};
const EXPORT_NAMES_X86 = {KROResetDefault: '?KROResetDefault@@YGXXZ'};

class KROError extends Error {
  constructor(fn, code, detail) {
    super(`${fn} failed (result ${code})${detail ? `: ${detail}` : ''}`);
    this.name = 'KROError';
    this.function = fn;
    this.code = code;
  }
}

// The DLL of this process's width: the one given to load(), else
// KROLIB_DLL, else the SDK's own (this package in <SDK>/bindings/js), else
// KROLib.dll on Windows' search path.
function defaultDllPath() {
  if (process.env.KROLIB_DLL) return process.env.KROLIB_DLL;
  const arch = {ia32: 'x86', x64: 'x64'}[process.arch];
  if (!arch) throw new Error(`KROLib.dll exists for ia32 and x64 processes only, not ${process.arch}`);
  const sdk = path.join(__dirname, '..', '..', '..', arch, 'bin', 'KROLib.dll');
  return fs.existsSync(sdk) ? sdk : 'KROLib.dll';
}

let raw = null;
let dllPath = null;

function load(file = defaultDllPath()) {
  if (raw) {
    if (path.resolve(file) !== path.resolve(dllPath)) throw new Error(`KROLib is loaded already from ${dllPath}`);
    return raw;
  }
  const lib = koffi.load(file);
  const bound = {};
  for (const [name, declaration] of Object.entries(DECLARATIONS)) {
    const exported = process.arch === 'ia32' ? EXPORT_NAMES_X86[name] : undefined;
    bound[name] = exported ? lib.func('__stdcall', exported, 'void', []) : lib.func(declaration);
  }
  raw = Object.freeze(bound);
  dllPath = file;
  return raw;
}

function check(fn, result, detail) {
  if (result !== KRO_OK) throw new KROError(fn, result, detail);
}

function bytesOf(data, what) {
  if (typeof data === 'string') return Buffer.from(data, 'latin1');
  if (Buffer.isBuffer(data)) return data;
  if (data instanceof Uint8Array) return Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what} must be a Buffer, a Uint8Array or a string`);
}

function byteOf(value, what) {
  if (!Number.isInteger(value) || value < 0 || value > 255) throw new RangeError(`${what} must be an integer 0 to 255`);
  return value;
}

const AFFIXES = {
  pre: 'KROPreAmble', post: 'KROPostAmble', remove: 'KRORemoveAmble',
  prePS2: 'KROPreAmblePS2', postPS2: 'KROPostAmblePS2', removePS2: 'KRORemoveAmblePS2',
};

let openReader = null;

// One session with the reader. The library keeps one session per process,
// so there is one open Reader at a time; close() ends it (a Reader is also
// usable with `using` where Symbol.dispose exists).
class Reader {
  // A serial session on PORT ("COM3"), 8 data bits, one stop bit.
  constructor(port, {baud = 115200, parity = 'None', dll} = {}) {
    if (port !== Reader.PS2 && typeof port !== 'string') throw new TypeError('port must be a string such as "COM3"');
    const lib = load(dll);
    if (openReader) throw new Error('a Reader is open already: the library keeps one session per process');
    if (port === Reader.PS2) {
      check('OpenKROService', lib.OpenKROService(0, null, null, null), 'the port-access library could not be loaded');
    } else {
      check('OpenKROService', lib.OpenKROService(KRO_MODE_SERIAL, port, String(baud), parity),
        `cannot open ${port} at ${baud} baud, parity ${parity}`);
    }
    this.lib = lib;
    this.port = port;
    openReader = this;
  }

  // A PS/2 session, for ps2Send and ps2Receive.
  static openPS2(options = {}) {
    return new Reader(Reader.PS2, options);
  }

  get isOpen() {
    return openReader === this;
  }

  close() {
    if (openReader !== this) return;
    this.lib.CloseKROService();
    openReader = null;
  }

  hardwareVersion() { return this.#text('KROHWVer', VERSION_BUFFER_SIZE); }
  firmwareVersion() { return this.#text('KROFWVer', VERSION_BUFFER_SIZE); }

  status() { return this.#readByte('KROStatus'); }
  setStatus(value) { this.#writeByte('KROStatus', value, 'status'); }
  statusIs(value) { return this.#compareByte('KROStatus', value, 'status'); }
  uart() { return this.#readByte('KROUART'); }
  setUart(value) { this.#writeByte('KROUART', value, 'uart'); }
  uartIs(value) { return this.#compareByte('KROUART', value, 'uart'); }

  idCode() {
    const first = Buffer.alloc(1), second = Buffer.alloc(1);
    check('KROIDCode', this.#call('KROIDCode', OP_READ, first, second));
    return [first[0], second[0]];
  }
  setIdCode(first, second) {
    const a = Buffer.of(byteOf(first, 'first')), b = Buffer.of(byteOf(second, 'second'));
    check('KROIDCode', this.#call('KROIDCode', OP_WRITE, a, b));
  }

  // An affix string: which is one of pre, post, remove, prePS2, postPS2, removePS2.
  affix(which) {
    const fn = this.#affixFunction(which);
    const text = Buffer.alloc(AFFIX_BUFFER_SIZE), length = new Uint32Array(1);
    check(fn, this.#call(fn, OP_READ, text, length));
    return Buffer.from(text.subarray(0, length[0]));
  }
  setAffix(which, data) {
    const fn = this.#affixFunction(which);
    const bytes = bytesOf(data, 'an affix string');
    if (bytes.length > AFFIX_MAX) throw new KROError(fn, KRO_FAIL, `an affix string holds at most ${AFFIX_MAX} bytes`);
    // The library only reads the bytes: a copy keeps the caller's Buffer as it was either way.
    check(fn, this.#call(fn, OP_WRITE, Buffer.from(bytes), Uint32Array.of(bytes.length)));
  }

  // Asks the reader for the key's ID (alt: the second form of the request).
  readId({alt = false} = {}) {
    return this.#received('KROReadID', ID_BUFFER_SIZE, alt ? OP_ALT : OP_READ);
  }
  // What the reader sent by itself within the next 200 ms, or null.
  nextKey() {
    const id = Buffer.alloc(ID_BUFFER_SIZE), length = new Uint32Array(1);
    if (this.#call('KROGetID', id, length) !== KRO_OK) return null;
    return Buffer.from(id.subarray(0, length[0]));
  }

  buzzer() { check('KROBuzzerOn', this.#call('KROBuzzerOn')); }
  save() { check('KROSaveData', this.#call('KROSaveData')); }
  resetDefaults() { this.#call('KROResetDefault'); }

  ps2Send(data) {
    const bytes = Buffer.from(bytesOf(data, 'a PS/2 block'));
    check('KROPS2Data', this.#call('KROPS2Data', OP_WRITE, bytes, Uint32Array.of(bytes.length)));
  }
  ps2Receive() {
    return this.#received('KROPS2Data', PS2_BLOCK_SIZE, OP_READ);
  }

  // Reflashes the firmware from a text image file. onProgress(bytesRead,
  // total) is called before the image starts (bytesRead 0) and after each
  // line; returning false cancels the update.
  updateFirmware(imagePath, onProgress) {
    if (typeof imagePath !== 'string' || imagePath === '') throw new TypeError('imagePath must be a file path');
    if (onProgress === undefined) return check('KROFWUpdate', this.#call('KROFWUpdate', imagePath));
    if (typeof onProgress !== 'function') throw new TypeError('onProgress must be a function');
    const progress = (bytesRead, total) => (onProgress(Number(bytesRead), Number(total)) === false ? 1 : 0);
    check('KROFWUpdateEx', this.#call('KROFWUpdateEx', imagePath, progress, null));
  }

  #call(fn, ...args) {
    if (openReader !== this) throw new KROError(fn, KRO_FAIL, 'the Reader is closed');
    return this.lib[fn](...args);
  }
  #text(fn, size) {
    const text = Buffer.alloc(size), length = new Uint32Array(1);
    check(fn, this.#call(fn, text, length));
    return Buffer.from(text.subarray(0, length[0]));
  }
  #received(fn, size, op) {
    const data = Buffer.alloc(size), length = new Uint32Array(1);
    check(fn, this.#call(fn, op, data, length));
    return Buffer.from(data.subarray(0, length[0]));
  }
  #readByte(fn) {
    const value = Buffer.alloc(1);
    check(fn, this.#call(fn, OP_READ, value));
    return value[0];
  }
  #writeByte(fn, value, what) {
    check(fn, this.#call(fn, OP_WRITE, Buffer.of(byteOf(value, what))));
  }
  #compareByte(fn, value, what) {
    const result = this.#call(fn, 0, Buffer.of(byteOf(value, what)));
    if (result !== KRO_OK && result !== KRO_FAIL) throw new KROError(fn, result);
    return result === KRO_OK;
  }
  #affixFunction(which) {
    const fn = AFFIXES[which];
    if (!fn) throw new RangeError(`no affix '${which}': one of ${Object.keys(AFFIXES).join(', ')}`);
    return fn;
  }
}
Reader.PS2 = Symbol('PS/2 session');
if (Symbol.dispose) Reader.prototype[Symbol.dispose] = Reader.prototype.close;

module.exports = {
  Reader,
  KROError,
  load,
  get raw() { return load(); },
  constants: Object.freeze({
    KRO_OK, KRO_FAIL, KRO_TIMEOUT, KRO_MODE_SERIAL,
    KRO_OP_WRITE: OP_WRITE, KRO_OP_READ: OP_READ, KRO_OP_ALT: OP_ALT,
    KRO_VERSION_BUFFER_SIZE: VERSION_BUFFER_SIZE, KRO_ID_BUFFER_SIZE: ID_BUFFER_SIZE,
    KRO_AFFIX_BUFFER_SIZE: AFFIX_BUFFER_SIZE, KRO_PS2_BLOCK_SIZE: PS2_BLOCK_SIZE,
  }),
};
