{ Prints the reader's versions: sample PORT (COM5 on Windows, ttyUSB0 on Linux). }
program sample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses SysUtils, KROLib;

var
  Text: array[0..KRO_VERSION_BUFFER_SIZE - 1] of Byte;
  Len: Cardinal;
  Version: AnsiString;

begin
  try
    KROCheck('OpenKROService', OpenKROService(KRO_MODE_SERIAL, PAnsiChar(AnsiString(ParamStr(1))), '115200', 'None'));
    KROCheck('KROHWVer', KROHWVer(@Text[0], Len));
    SetString(Version, PAnsiChar(@Text[0]), Len);
    WriteLn('hardware: ', Version);
    KROCheck('KROFWVer', KROFWVer(@Text[0], Len));
    SetString(Version, PAnsiChar(@Text[0]), Len);
    WriteLn('firmware: ', Version);
    CloseKROService;
  except
    on Error: EKROError do
    begin
      WriteLn(ErrOutput, Error.Message);
      Halt(1);
    end;
  end;
end.
