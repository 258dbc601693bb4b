'use strict';
// The binding against a reader (kro-sim with its defaults) on KRO_HOST_PORT.
// KRO_MISSING_PORT names a port that does not exist, KRO_SAMPLE_IMAGE a
// firmware image, KROLIB_DEF the export table (.def) of the DLL's width.
// No inpout32.dll / inpoutx64.dll may be where the DLL looks for it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const krolib = require('..');

const {Reader, KROError, constants} = krolib;
const port = process.env.KRO_HOST_PORT || 'COM11';

function throwsKRO(call, fn, code) {
  assert.throws(call, (error) => error instanceof KROError && error.function === fn && error.code === code);
}

test('every export of the DLL is bound, under its C name, and nothing else', () => {
  const def = fs.readFileSync(process.env.KROLIB_DEF, 'latin1');
  // "_KROFWVer@8 = ..." and "?KROResetDefault@@YGXXZ = ..." (x86), "KROFWVer @5" (x64).
  const names = def.split(/\r?\n/).map((line) => line.trim().split(/[\s=]/)[0])
    .filter((name) => name && !/^(LIBRARY|EXPORTS|;)/.test(name))
    .map((name) => name.replace(/^\?([^@]+)@@.*$/, '$1').replace(/^_/, '').replace(/@\d+$/, ''));
  assert.ok(names.length >= 20, `only ${names.length} exports read`);
  assert.deepEqual(Object.keys(krolib.raw).sort(), names.sort());
  for (const name of names) assert.equal(typeof krolib.raw[name], 'function', name);
});

test('a port that cannot be opened is an OpenKROService error', () => {
  throwsKRO(() => new Reader(process.env.KRO_MISSING_PORT || 'COM14'), 'OpenKROService', constants.KRO_FAIL);
});

test('a PS/2 session where no port-access library is found is an OpenKROService error', () => {
  throwsKRO(() => Reader.openPS2(), 'OpenKROService', constants.KRO_FAIL);
  const reader = new Reader(port);  // the failed open left nothing held
  reader.close();
});

test('a session: versions, settings, IDs and affixes with Buffers in and out', () => {
  const reader = new Reader(port, {baud: 115200, parity: 'None'});
  try {
    assert.throws(() => new Reader(port), /one session per process/);
    for (const version of [reader.hardwareVersion(), reader.firmwareVersion()]) {
      assert.ok(Buffer.isBuffer(version) && version.length > 0);
    }

    reader.setStatus(0x41);
    assert.equal(reader.status(), 0x41);
    assert.equal(reader.statusIs(0x41), true);
    assert.equal(reader.statusIs(0x42), false);
    reader.setUart(0x07);
    assert.equal(reader.uart(), 0x07);
    reader.setIdCode(0x12, 0x34);
    assert.deepEqual(reader.idCode(), [0x12, 0x34]);
    assert.throws(() => reader.setStatus(256), RangeError);

    const id = reader.readId();
    assert.equal(id.toString('latin1'), '0A1B2C3D4E5F');
    assert.equal(reader.nextKey(), null, 'nothing was sent by the reader');

    const binary = Buffer.from([0x00, 0x0d, 0x0a, 0xff]);
    for (const which of ['pre', 'post', 'remove', 'prePS2', 'postPS2', 'removePS2']) {
      reader.setAffix(which, binary);
      assert.deepEqual(reader.affix(which), binary, which);
    }
    reader.setAffix('post', '\r\n');
    assert.deepEqual(reader.affix('post'), Buffer.from('\r\n'));
    reader.setAffix('pre', new Uint8Array(255).fill(0x41));
    assert.equal(reader.affix('pre').length, 255);
    throwsKRO(() => reader.setAffix('pre', Buffer.alloc(256)), 'KROPreAmble', constants.KRO_FAIL);
    assert.equal(reader.affix('pre').length, 255, 'the refused set sent nothing');
    assert.throws(() => reader.affix('middle'), RangeError);

    reader.buzzer();
    reader.save();
    reader.resetDefaults();
    assert.equal(reader.status(), 0x00);
    throwsKRO(() => reader.ps2Send(Buffer.from([1, 2])), 'KROPS2Data', constants.KRO_FAIL);
  } finally {
    reader.close();
  }
  assert.equal(reader.isOpen, false);
  throwsKRO(() => reader.status(), 'KROStatus', constants.KRO_FAIL);
  const value = Buffer.alloc(1);
  assert.equal(krolib.raw.KROStatus(constants.KRO_OP_READ, value), constants.KRO_FAIL, 'no session');
});

test('the raw exports take the caller\'s buffers', () => {
  const raw = krolib.raw;
  assert.equal(raw.OpenKROService(constants.KRO_MODE_SERIAL, port, '115200', 'None'), constants.KRO_OK);
  try {
    const text = Buffer.alloc(constants.KRO_VERSION_BUFFER_SIZE), length = new Uint32Array(1);
    assert.equal(raw.KROFWVer(text, length), constants.KRO_OK);
    assert.ok(length[0] > 0);
    const first = Buffer.alloc(1), second = Buffer.alloc(1);
    assert.equal(raw.KROIDCode(constants.KRO_OP_READ, first, second), constants.KRO_OK);
    raw.KROResetDefault();
  } finally {
    raw.CloseKROService();
  }
});

test('a firmware update reports its progress and can be cancelled', () => {
  const image = process.env.KRO_SAMPLE_IMAGE;
  const size = fs.statSync(image).size;
  const reader = new Reader(port);
  try {
    const seen = [];
    reader.updateFirmware(image, (bytesRead, total) => {
      seen.push([bytesRead, total]);
    });
    assert.deepEqual(seen[0], [0, size]);
    assert.deepEqual(seen[seen.length - 1], [size, size]);
    assert.ok(seen.every(([read], i) => i === 0 || read > seen[i - 1][0]), 'bytes read only grow');
    assert.ok(reader.firmwareVersion().length > 0, 'the session works after the update');

    let calls = 0;
    throwsKRO(() => reader.updateFirmware(image, () => (++calls, false)), 'KROFWUpdateEx', constants.KRO_FAIL);
    assert.equal(calls, 1, 'cancelled before the image');
    reader.updateFirmware(image);
    throwsKRO(() => reader.updateFirmware(`${image}.missing`), 'KROFWUpdate', constants.KRO_FAIL);
  } finally {
    reader.close();
  }
});
