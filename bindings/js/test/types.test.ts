// Type-checked by tsc (--noEmit --strict), never run: lib/index.d.ts
// describes the package as a TypeScript host uses it, and refuses misuse.
import { Reader, KROError, raw, constants, load, Affix } from '../lib/index';

export function session(port: string): void {
  const reader = new Reader(port, { baud: 115200, parity: 'Even' });
  try {
    const version: Buffer = reader.firmwareVersion();
    const status: number = reader.status();
    reader.setStatus(status | 0x01);
    const same: boolean = reader.uartIs(7);
    const [first, second]: [number, number] = reader.idCode();
    reader.setIdCode(first, second);
    const which: Affix = 'postPS2';
    reader.setAffix(which, Buffer.from([0x0d]));
    reader.setAffix('pre', 'text');
    reader.setAffix('remove', new Uint8Array(2));
    const key: Buffer | null = reader.nextKey();
    const id: Buffer = reader.readId({ alt: true });
    reader.updateFirmware('image.hex', (read: number, total: number) => read < total);
    reader.updateFirmware('image.hex');
    console.log(version, same, key, id, reader.isOpen);
  } catch (error) {
    if (error instanceof KROError) console.log(error.function, error.code);
  } finally {
    reader.close();
  }
  const ps2 = Reader.openPS2();
  ps2.ps2Send(Buffer.from([1, 2, 3]));
  const block: Buffer = ps2.ps2Receive();
  ps2.close();
  console.log(block);
}

export function everyExport(): number {
  const text = Buffer.alloc(constants.KRO_VERSION_BUFFER_SIZE);
  const length = new Uint32Array(1);
  load().KROResetDefault();
  return raw.OpenKROService(constants.KRO_MODE_SERIAL, 'COM3', '115200', 'None') + raw.KROFWVer(text, length) +
    raw.KROFWUpdateEx('image.hex', () => 0, null) + raw.CloseKROService();
}

export function refused(reader: Reader): void {
  // @ts-expect-error: an affix the library does not have
  reader.affix('middle');
  // @ts-expect-error: a parity the library does not take
  new Reader('COM3', { parity: 'Mark' });
  // @ts-expect-error: a status is a number
  reader.setStatus('0x41');
  // @ts-expect-error: KROFWVer needs the caller's buffers
  raw.KROFWVer();
}
