{ The Pascal unit through the real library against the reader model on a
  pty pair (KRO_READER_PORT): each check prints a line; a failure exits 1.
  Usage: reader_test IMAGE }
program reader_test;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses SysUtils, KROLib;

var
  Failures: Integer = 0;
  Text: array[0..KRO_VERSION_BUFFER_SIZE - 1] of Byte;
  Length: LongWord;
  Value: Byte;
  LastRead: UInt64 = 0;

procedure Expect(Condition: Boolean; const What: string);
begin
  if Condition then WriteLn('ok   ', What) else WriteLn('FAIL ', What);
  if not Condition then Inc(Failures);
end;

function Received: AnsiString;
begin
  SetString(Result, PAnsiChar(@Text[0]), Length);
end;

function Progress(BytesRead, Total: UInt64; Context: Pointer): LongInt;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  LastRead := BytesRead;
  Result := 0;
end;

function SizeOfFile(const Path: AnsiString): Int64;
var
  Handle: THandle;
begin
  Handle := FileOpen(string(Path), fmOpenRead);
  Result := FileSeek(Handle, Int64(0), 2);
  FileClose(Handle);
end;

var
  Port, Image: AnsiString;
begin
  Port := AnsiString(GetEnvironmentVariable('KRO_READER_PORT'));
  Image := AnsiString(ParamStr(1));
  Expect(OpenKROService(KRO_MODE_SERIAL, PAnsiChar(Port), '115200', 'None') = KRO_OK, 'open');
  Expect((KROHWVer(@Text[0], @Length) = KRO_OK) and (Received = 'KRO-HW 2.1'), 'hardware version');
  Expect((KROFWVer(@Text[0], @Length) = KRO_OK) and (Received = '4QN7-3.2'), 'firmware version');
  Value := $41;
  Expect(KROStatus(KRO_OP_WRITE, @Value) = KRO_OK, 'status set');
  Value := 0;
  Expect((KROStatus(KRO_OP_READ, @Value) = KRO_OK) and (Value = $41), 'status read back');
  Expect(KROFWUpdateEx(PAnsiChar(Image), Progress, nil) = KRO_OK, 'firmware update');
  Expect(LastRead = UInt64(SizeOfFile(Image)), 'the whole image read');
  Expect(CloseKROService = KRO_OK, 'close');
  Expect(OpenKROService(KRO_MODE_SERIAL, 'ttyKRO-none', '115200', 'None') = KRO_FAIL, 'a missing port fails');
  if Failures > 0 then Halt(1);
end.
