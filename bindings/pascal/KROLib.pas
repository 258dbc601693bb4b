{ KROLib for Delphi and Free Pascal: every export of the library, under its
  C name, with the header's constants; and EKROError with KROCheck for a
  result other than KRO_OK.

  The library is KROLib.dll on Windows and libkrolib.so elsewhere. Calls are
  stdcall on Windows and cdecl elsewhere. The 32-bit DLL exports stdcall's
  decorated names (KROResetDefault the C++ way), the 64-bit DLL and
  libkrolib.so plain ones: each declaration names the entry point of the
  target's width. }
unit KROLib;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

uses SysUtils;

const
{$IFDEF MSWINDOWS}
  KROLibName = 'KROLib.dll';
{$ELSE}
  KROLibName = 'krolib';
{$ENDIF}

  KRO_OK = 0;
  KRO_FAIL = 1;
  KRO_TIMEOUT = 4;
  KRO_OP_WRITE = Ord('<');
  KRO_OP_READ = Ord('=');
  KRO_OP_COMPARE = Ord('>');
  KRO_OP_ALT = Ord('?');
  KRO_MODE_SERIAL = 50;
  KRO_MODE_PS2 = 0;
  KRO_VERSION_BUFFER_SIZE = 2048;
  KRO_ID_BUFFER_SIZE = 2048;
  KRO_AFFIX_BUFFER_SIZE = 2047;
  KRO_PS2_BLOCK_SIZE = 433;

{$IF DEFINED(MSWINDOWS) AND DEFINED(CPU386)}
  KROName_KROResetDefault = '?KROResetDefault@@YGXXZ';
  KROName_CloseKROService = '_CloseKROService@0';
  KROName_KROBuzzerOn = '_KROBuzzerOn@0';
  KROName_KROFWUpdate = '_KROFWUpdate@4';
  KROName_KROFWVer = '_KROFWVer@8';
  KROName_KROGetID = '_KROGetID@8';
  KROName_KROHWVer = '_KROHWVer@8';
  KROName_KROIDCode = '_KROIDCode@12';
  KROName_KROPS2Data = '_KROPS2Data@12';
  KROName_KROPostAmble = '_KROPostAmble@12';
  KROName_KROPostAmblePS2 = '_KROPostAmblePS2@12';
  KROName_KROPreAmble = '_KROPreAmble@12';
  KROName_KROPreAmblePS2 = '_KROPreAmblePS2@12';
  KROName_KROReadID = '_KROReadID@12';
  KROName_KRORemoveAmble = '_KRORemoveAmble@12';
  KROName_KRORemoveAmblePS2 = '_KRORemoveAmblePS2@12';
  KROName_KROSaveData = '_KROSaveData@0';
  KROName_KROStatus = '_KROStatus@8';
  KROName_KROUART = '_KROUART@8';
  KROName_OpenKROService = '_OpenKROService@16';
  KROName_KROFWUpdateEx = '_KROFWUpdateEx@12';
{$ELSE}
  KROName_KROResetDefault = 'KROResetDefault';
  KROName_CloseKROService = 'CloseKROService';
  KROName_KROBuzzerOn = 'KROBuzzerOn';
  KROName_KROFWUpdate = 'KROFWUpdate';
  KROName_KROFWVer = 'KROFWVer';
  KROName_KROGetID = 'KROGetID';
  KROName_KROHWVer = 'KROHWVer';
  KROName_KROIDCode = 'KROIDCode';
  KROName_KROPS2Data = 'KROPS2Data';
  KROName_KROPostAmble = 'KROPostAmble';
  KROName_KROPostAmblePS2 = 'KROPostAmblePS2';
  KROName_KROPreAmble = 'KROPreAmble';
  KROName_KROPreAmblePS2 = 'KROPreAmblePS2';
  KROName_KROReadID = 'KROReadID';
  KROName_KRORemoveAmble = 'KRORemoveAmble';
  KROName_KRORemoveAmblePS2 = 'KRORemoveAmblePS2';
  KROName_KROSaveData = 'KROSaveData';
  KROName_KROStatus = 'KROStatus';
  KROName_KROUART = 'KROUART';
  KROName_OpenKROService = 'OpenKROService';
  KROName_KROFWUpdateEx = 'KROFWUpdateEx';
{$IFEND}

type
  { Called by KROFWUpdateEx with the bytes of the image read so far and its
    size; return 0 to go on, anything else to cancel. }
  TKROFWProgress = function(bytesRead, total: UInt64; context: Pointer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

  { A call the library refused: the function and its result code. }
  EKROError = class(Exception)
  public
    FunctionName: string;
    ResultCode: Integer;
    constructor CreateResult(const AFunctionName: string; AResultCode: Integer);
  end;

procedure KROResetDefault; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROResetDefault;
function CloseKROService: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_CloseKROService;
function KROBuzzerOn: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROBuzzerOn;
function KROFWUpdate(imagePath: PAnsiChar): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROFWUpdate;
function KROFWVer(text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROFWVer;
function KROGetID(id: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROGetID;
function KROHWVer(text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROHWVer;
function KROIDCode(op: Integer; var first: Byte; var second: Byte): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROIDCode;
function KROPS2Data(op: Integer; data: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROPS2Data;
function KROPostAmble(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROPostAmble;
function KROPostAmblePS2(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROPostAmblePS2;
function KROPreAmble(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROPreAmble;
function KROPreAmblePS2(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROPreAmblePS2;
function KROReadID(op: Integer; id: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROReadID;
function KRORemoveAmble(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KRORemoveAmble;
function KRORemoveAmblePS2(op: Integer; text: PByte; var length: Cardinal): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KRORemoveAmblePS2;
function KROSaveData: Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROSaveData;
function KROStatus(op: Integer; var value: Byte): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROStatus;
function KROUART(op: Integer; var value: Byte): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROUART;
function OpenKROService(mode: Integer; port: PAnsiChar; baud: PAnsiChar; parity: PAnsiChar): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_OpenKROService;
function KROFWUpdateEx(imagePath: PAnsiChar; progress: TKROFWProgress; context: Pointer): Integer; {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external KROLibName name KROName_KROFWUpdateEx;

{ Raises EKROError unless ResultCode is KRO_OK. }
procedure KROCheck(const FunctionName: string; ResultCode: Integer);

implementation

constructor EKROError.CreateResult(const AFunctionName: string; AResultCode: Integer);
begin
  inherited Create(AFunctionName + ' returned ' + IntToStr(AResultCode));
  FunctionName := AFunctionName;
  ResultCode := AResultCode;
end;

procedure KROCheck(const FunctionName: string; ResultCode: Integer);
begin
  if ResultCode <> KRO_OK then
    raise EKROError.CreateResult(FunctionName, ResultCode);
end;

end.
