{ KROLib for Delphi and Free Pascal: every function of KROLib.h. On Windows
  KROLib.dll with stdcall, bound by the names the DLL of the program's width
  exports (decorated in the 32-bit DLL, plain in the 64-bit one); elsewhere
  libkrolib.so with cdecl. Buffers are the caller's, of the sizes below. }
unit KROLib;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
  KRO_OK = 0;
  KRO_FAIL = 1;
  KRO_TIMEOUT = 4;
  KRO_MODE_SERIAL = 50;
  KRO_MODE_PS2 = 0;
  KRO_OP_WRITE = Ord('<');
  KRO_OP_READ = Ord('=');
  KRO_OP_COMPARE = Ord('>');
  KRO_OP_ALT = Ord('?');
  KRO_VERSION_BUFFER_SIZE = 2048;
  KRO_ID_BUFFER_SIZE = 2048;
  KRO_AFFIX_BUFFER_SIZE = 2047;
  KRO_PS2_BLOCK_SIZE = 433;

type
  PKROByte = ^Byte;
  PKROLength = ^LongWord;
  { Return 0 to go on; anything else cancels the update. }
  TKROFWProgress = function(BytesRead, Total: UInt64; Context: Pointer): LongInt;
    {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF};

{$IFDEF MSWINDOWS}
  {$DEFINE KRO_STDCALL}
{$ENDIF}

function OpenKROService(Mode: LongInt; Port, Baud, Parity: PAnsiChar): LongInt;
  {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function CloseKROService: LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROHWVer(Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROFWVer(Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROStatus(Op: LongInt; Value: PKROByte): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROUART(Op: LongInt; Value: PKROByte): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROIDCode(Op: LongInt; First, Second: PKROByte): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
procedure KROResetDefault; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROSaveData: LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROBuzzerOn: LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROGetID(Id: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROReadID(Op: LongInt; Id: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROPreAmble(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROPostAmble(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KRORemoveAmble(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROPreAmblePS2(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROPostAmblePS2(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KRORemoveAmblePS2(Op: LongInt; Text: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROPS2Data(Op: LongInt; Data: PKROByte; Length: PKROLength): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROFWUpdate(ImagePath: PAnsiChar): LongInt; {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};
function KROFWUpdateEx(ImagePath: PAnsiChar; Progress: TKROFWProgress; Context: Pointer): LongInt;
  {$IFDEF KRO_STDCALL}stdcall{$ELSE}cdecl{$ENDIF};

implementation

const
{$IFDEF MSWINDOWS}
  KROLibName = 'KROLib.dll';
{$ELSE}
  KROLibName = 'krolib';
{$ENDIF}

{$IF DEFINED(MSWINDOWS) AND DEFINED(CPU32)}
function OpenKROService; external KROLibName name '_OpenKROService@16';
function CloseKROService; external KROLibName name '_CloseKROService@0';
function KROHWVer; external KROLibName name '_KROHWVer@8';
function KROFWVer; external KROLibName name '_KROFWVer@8';
function KROStatus; external KROLibName name '_KROStatus@8';
function KROUART; external KROLibName name '_KROUART@8';
function KROIDCode; external KROLibName name '_KROIDCode@12';
procedure KROResetDefault; external KROLibName name '?KROResetDefault@@YGXXZ';
function KROSaveData; external KROLibName name '_KROSaveData@0';
function KROBuzzerOn; external KROLibName name '_KROBuzzerOn@0';
function KROGetID; external KROLibName name '_KROGetID@8';
function KROReadID; external KROLibName name '_KROReadID@12';
function KROPreAmble; external KROLibName name '_KROPreAmble@12';
function KROPostAmble; external KROLibName name '_KROPostAmble@12';
function KRORemoveAmble; external KROLibName name '_KRORemoveAmble@12';
function KROPreAmblePS2; external KROLibName name '_KROPreAmblePS2@12';
function KROPostAmblePS2; external KROLibName name '_KROPostAmblePS2@12';
function KRORemoveAmblePS2; external KROLibName name '_KRORemoveAmblePS2@12';
function KROPS2Data; external KROLibName name '_KROPS2Data@12';
function KROFWUpdate; external KROLibName name '_KROFWUpdate@4';
function KROFWUpdateEx; external KROLibName name '_KROFWUpdateEx@12';
{$ELSE}
function OpenKROService; external KROLibName name 'OpenKROService';
function CloseKROService; external KROLibName name 'CloseKROService';
function KROHWVer; external KROLibName name 'KROHWVer';
function KROFWVer; external KROLibName name 'KROFWVer';
function KROStatus; external KROLibName name 'KROStatus';
function KROUART; external KROLibName name 'KROUART';
function KROIDCode; external KROLibName name 'KROIDCode';
procedure KROResetDefault; external KROLibName name 'KROResetDefault';
function KROSaveData; external KROLibName name 'KROSaveData';
function KROBuzzerOn; external KROLibName name 'KROBuzzerOn';
function KROGetID; external KROLibName name 'KROGetID';
function KROReadID; external KROLibName name 'KROReadID';
function KROPreAmble; external KROLibName name 'KROPreAmble';
function KROPostAmble; external KROLibName name 'KROPostAmble';
function KRORemoveAmble; external KROLibName name 'KRORemoveAmble';
function KROPreAmblePS2; external KROLibName name 'KROPreAmblePS2';
function KROPostAmblePS2; external KROLibName name 'KROPostAmblePS2';
function KRORemoveAmblePS2; external KROLibName name 'KRORemoveAmblePS2';
function KROPS2Data; external KROLibName name 'KROPS2Data';
function KROFWUpdate; external KROLibName name 'KROFWUpdate';
function KROFWUpdateEx; external KROLibName name 'KROFWUpdateEx';
{$ENDIF}

end.
