// Type declarations of the krolib package (lib/index.js).

/** A call of KROLib.dll that did not succeed. */
export class KROError extends Error {
  /** The library function that failed, e.g. "KROStatus". */
  readonly function: string;
  /** Its result code: 1 (KRO_FAIL, failure or mismatch) or 4 (KRO_TIMEOUT, a PS/2 answer late). */
  readonly code: number;
  constructor(fn: string, code: number, detail?: string);
}

export type Affix = 'pre' | 'post' | 'remove' | 'prePS2' | 'postPS2' | 'removePS2';
export type Bytes = Buffer | Uint8Array | string;

export interface ReaderOptions {
  /** Baud rate, 115200 unless given. */
  baud?: number | string;
  /** "None" (the default), "Odd" or "Even". */
  parity?: 'None' | 'Odd' | 'Even';
  /** KROLib.dll to load, on the first Reader only (see load()). */
  dll?: string;
}

/** The session with the reader; one open at a time in a process. */
export class Reader {
  static readonly PS2: unique symbol;
  /** Opens a serial session on port, e.g. "COM3". Throws KROError("OpenKROService", 1) when it cannot. */
  constructor(port: string, options?: ReaderOptions);
  /** Opens a PS/2 session (for ps2Send and ps2Receive). */
  static openPS2(options?: Pick<ReaderOptions, 'dll'>): Reader;
  readonly port: string | symbol;
  readonly isOpen: boolean;
  /** Ends the session; harmless when it is closed already. */
  close(): void;
  [Symbol.dispose](): void;

  hardwareVersion(): Buffer;
  firmwareVersion(): Buffer;
  status(): number;
  setStatus(value: number): void;
  /** Whether the reader's status byte is value. */
  statusIs(value: number): boolean;
  uart(): number;
  setUart(value: number): void;
  uartIs(value: number): boolean;
  idCode(): [number, number];
  setIdCode(first: number, second: number): void;
  /** An affix string as the reader states it (0 to 255 bytes). */
  affix(which: Affix): Buffer;
  /** Sets an affix string (at most 255 bytes; a string is taken as Latin-1). */
  setAffix(which: Affix, data: Bytes): void;
  /** Asks the reader for the key's ID. */
  readId(options?: { alt?: boolean }): Buffer;
  /** The bytes the reader sent by itself within the next 200 ms, or null when none came. */
  nextKey(): Buffer | null;
  buzzer(): void;
  save(): void;
  resetDefaults(): void;
  ps2Send(data: Bytes): void;
  ps2Receive(): Buffer;
  /**
   * Reflashes the firmware from a text image file. onProgress is called with 0 before the image
   * starts and after each line the library read; returning false cancels the update.
   */
  updateFirmware(imagePath: string, onProgress?: (bytesRead: number, total: number) => boolean | void): void;
}

type Out = Buffer | Uint8Array;
type Length = Uint32Array | [number];

/** Every export of KROLib.dll, called as the C function: result codes, caller's buffers. */
export interface RawKROLib {
  OpenKROService(mode: number, port: string | null, baud: string | null, parity: string | null): number;
  CloseKROService(): number;
  KROHWVer(text: Out, length: Length): number;
  KROFWVer(text: Out, length: Length): number;
  KROStatus(op: number, value: Out): number;
  KROUART(op: number, value: Out): number;
  KROIDCode(op: number, first: Out, second: Out): number;
  KROResetDefault(): void;
  KROSaveData(): number;
  KROBuzzerOn(): number;
  KROGetID(id: Out, length: Length): number;
  KROReadID(op: number, id: Out, length: Length): number;
  KROPreAmble(op: number, text: Out, length: Length): number;
  KROPostAmble(op: number, text: Out, length: Length): number;
  KRORemoveAmble(op: number, text: Out, length: Length): number;
  KROPreAmblePS2(op: number, text: Out, length: Length): number;
  KROPostAmblePS2(op: number, text: Out, length: Length): number;
  KRORemoveAmblePS2(op: number, text: Out, length: Length): number;
  KROPS2Data(op: number, data: Out, length: Length): number;
  KROFWUpdate(imagePath: string | null): number;
  KROFWUpdateEx(
    imagePath: string | null,
    progress: ((bytesRead: number | bigint, total: number | bigint, context: unknown) => number) | null,
    context: unknown,
  ): number;
}

/** Loads KROLib.dll (default: KROLIB_DLL, else the SDK's DLL of the process's width, else KROLib.dll on the search path). */
export function load(dllPath?: string): RawKROLib;
/** The exports, loaded on first use. */
export const raw: RawKROLib;

export const constants: Readonly<{
  KRO_OK: 0;
  KRO_FAIL: 1;
  KRO_TIMEOUT: 4;
  KRO_MODE_SERIAL: 50;
  KRO_OP_WRITE: number;
  KRO_OP_READ: number;
  KRO_OP_ALT: number;
  KRO_VERSION_BUFFER_SIZE: 2048;
  KRO_ID_BUFFER_SIZE: 2048;
  KRO_AFFIX_BUFFER_SIZE: 2047;
  KRO_PS2_BLOCK_SIZE: 433;
}>;
