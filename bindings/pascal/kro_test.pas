{ The Pascal binding through the real library against kro-sim (started with
  --hw-version "HW pas"): kro_test PORT IMAGE; exit code 0 when every check
  holds, 1 with the failed checks on standard error. }
program kro_test;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses SysUtils, KROLib;

var
  Failures: Integer = 0;
  Heard: Integer = 0;
  LastRead, ImageSize: UInt64;

procedure Expect(Holds: Boolean; const What: string);
begin
  if Holds then Exit;
  Inc(Failures);
  WriteLn(ErrOutput, 'failed: ', What);
end;

function TextOf(const Buffer: array of Byte; Count: Cardinal): AnsiString;
begin
  SetLength(Result, Count);
  if Count > 0 then Move(Buffer[0], Result[1], Count);
end;

function Progress(bytesRead, total: UInt64; context: Pointer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};
begin
  if (Heard > 0) and (bytesRead < LastRead) then Expect(False, 'progress never goes back');
  Expect(total = ImageSize, 'progress total is the image''s size');
  Inc(Heard);
  LastRead := bytesRead;
  Result := PInteger(context)^;  { 0 goes on; the cancel test passes 1 }
end;

var
  Buffer: array[0..KRO_VERSION_BUFFER_SIZE - 1] of Byte;
  Len: Cardinal;
  Value, First, Second: Byte;
  Affix: array[0..2] of Byte = ($0D, $0A, $00);
  Verdict: Integer;
  Image: File of Byte;

begin
  try
    KROCheck('OpenKROService', OpenKROService(KRO_MODE_SERIAL, '/nonexistent/ttyKRO', '115200', 'None'));
    Expect(False, 'an open of a missing port raises');
  except
    on Refused: EKROError do
      Expect((Refused.FunctionName = 'OpenKROService') and (Refused.ResultCode = KRO_FAIL), 'the refused open''s function and result');
  end;
  KROCheck('OpenKROService', OpenKROService(KRO_MODE_SERIAL, PAnsiChar(AnsiString(ParamStr(1))), '115200', 'None'));
  Len := 99;
  Expect((KROHWVer(@Buffer[0], Len) = KRO_OK) and (TextOf(Buffer, Len) = 'HW pas'), 'hardware version');
  Expect((KROFWVer(@Buffer[0], Len) = KRO_OK) and (TextOf(Buffer, Len) = '4QN7-3.2'), 'firmware version');
  Value := $5A;
  Expect(KROStatus(KRO_OP_WRITE, Value) = KRO_OK, 'status written');
  Value := 0;
  Expect((KROStatus(KRO_OP_READ, Value) = KRO_OK) and (Value = $5A), 'status read back');
  First := $12; Second := $FE;
  Expect(KROIDCode(KRO_OP_WRITE, First, Second) = KRO_OK, 'ID code written');
  First := 0; Second := 0;
  Expect((KROIDCode(KRO_OP_READ, First, Second) = KRO_OK) and (First = $12) and (Second = $FE), 'ID code read back');
  Len := 3;
  Expect(KROPostAmble(KRO_OP_WRITE, @Affix[0], Len) = KRO_OK, 'PostAmble set');
  Expect((KROPostAmble(KRO_OP_READ, @Buffer[0], Len) = KRO_OK) and (Len = 3) and CompareMem(@Buffer[0], @Affix[0], 3), 'PostAmble got');

  AssignFile(Image, ParamStr(2));
  Reset(Image);
  ImageSize := FileSize(Image);
  CloseFile(Image);
  Verdict := 0;
  Expect(KROFWUpdateEx(PAnsiChar(AnsiString(ParamStr(2))), Progress, @Verdict) = KRO_OK, 'firmware update');
  Expect((Heard > 1) and (LastRead = ImageSize), 'progress up to the image''s size');
  Verdict := 1;
  Heard := 0;
  Expect(KROFWUpdateEx(PAnsiChar(AnsiString(ParamStr(2))), Progress, @Verdict) = KRO_FAIL, 'a cancelled update fails');
  Expect(Heard = 1, 'a cancel at the first call hears no more');
  Expect(CloseKROService = KRO_OK, 'close');
  if Failures > 0 then Halt(1);
end.
