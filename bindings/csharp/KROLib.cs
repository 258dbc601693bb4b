// KROLib for C#: P/Invoke declarations of every function of KROLib.h and a
// small wrapper over a serial session (KRO.Reader). On Windows it binds
// KROLib.dll, __stdcall, by the names that resolve in both widths (plain,
// which the runtime decorates as _Name@N for the 32-bit DLL), and
// KROResetDefault by its ordinal (the 32-bit DLL exports it under a C++
// name); elsewhere libkrolib.so.1 with the platform's C calling convention.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace KRO
{
    /// <summary>Result codes, modes, operation characters and buffer sizes of KROLib.h.</summary>
    public static class Kro
    {
        public const int OK = 0, FAIL = 1, TIMEOUT = 4;
        public const int ModeSerial = 50, ModePs2 = 0;
        public const int OpWrite = '<', OpRead = '=', OpCompare = '>', OpAlt = '?';
        public const int VersionBufferSize = 2048, IdBufferSize = 2048, AffixBufferSize = 2047, Ps2BlockSize = 433;
    }

    /// <summary>KROFWProgress: return 0 to go on, anything else cancels the update.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate int KROFWProgress(ulong bytesRead, ulong total, IntPtr context);

    /// <summary>Every function of the library, as KROLib.h declares it.</summary>
    public static class Native
    {
        // "KROLib" finds KROLib.dll on Windows; Mono maps it to libkrolib.so.1
        // through KROLib.dll.config elsewhere.
        public const string Library = "KROLib";
        const CallingConvention Call = CallingConvention.Winapi;

        [DllImport(Library, CallingConvention = Call)] public static extern int OpenKROService(int mode, string port, string baud, string parity);
        [DllImport(Library, CallingConvention = Call)] public static extern int CloseKROService();
        [DllImport(Library, CallingConvention = Call)] public static extern int KROHWVer(byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROFWVer(byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROStatus(int op, ref byte value);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROUART(int op, ref byte value);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROIDCode(int op, ref byte first, ref byte second);
        [DllImport(Library, CallingConvention = Call, EntryPoint = "KROResetDefault")] static extern void ResetDefaultByName();
        [DllImport(Library, CallingConvention = Call, EntryPoint = "#1")] static extern void ResetDefaultByOrdinal();
        [DllImport(Library, CallingConvention = Call)] public static extern int KROSaveData();
        [DllImport(Library, CallingConvention = Call)] public static extern int KROBuzzerOn();
        [DllImport(Library, CallingConvention = Call)] public static extern int KROGetID(byte[] id, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROReadID(int op, byte[] id, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROPreAmble(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROPostAmble(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KRORemoveAmble(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROPreAmblePS2(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROPostAmblePS2(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KRORemoveAmblePS2(int op, byte[] text, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROPS2Data(int op, byte[] data, ref uint length);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROFWUpdate(string imagePath);
        [DllImport(Library, CallingConvention = Call)] public static extern int KROFWUpdateEx(string imagePath, KROFWProgress progress, IntPtr context);

        public static void KROResetDefault()
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT) ResetDefaultByOrdinal();
            else ResetDefaultByName();
        }
    }

    /// <summary>A function of the library returned a result other than OK.</summary>
    public class KroException : Exception
    {
        public string Function { get; }
        public int Result { get; }
        public KroException(string function, int result) : base(function + " returned " + result)
        {
            Function = function;
            Result = result;
        }
    }

    /// <summary>A serial session with the reader; Dispose ends it. One at a time per process.</summary>
    public sealed class Reader : IDisposable
    {
        public Reader(string port, string baud = "115200", string parity = "None")
        {
            Check("OpenKROService", Native.OpenKROService(Kro.ModeSerial, port, baud, parity));
        }

        public void Dispose() { Native.CloseKROService(); }

        static void Check(string function, int result)
        {
            if (result != Kro.OK) throw new KroException(function, result);
        }

        delegate int TextCall(byte[] buffer, ref uint length);

        static byte[] Text(string function, int size, TextCall call)
        {
            var buffer = new byte[size];
            uint length = 0;
            Check(function, call(buffer, ref length));
            var text = new byte[length];
            Array.Copy(buffer, text, (int)length);
            return text;
        }

        public byte[] HardwareVersion() { return Text("KROHWVer", Kro.VersionBufferSize, Native.KROHWVer); }
        public byte[] FirmwareVersion() { return Text("KROFWVer", Kro.VersionBufferSize, Native.KROFWVer); }

        public byte Status
        {
            get { byte value = 0; Check("KROStatus", Native.KROStatus(Kro.OpRead, ref value)); return value; }
            set { Check("KROStatus", Native.KROStatus(Kro.OpWrite, ref value)); }
        }

        public byte Uart
        {
            get { byte value = 0; Check("KROUART", Native.KROUART(Kro.OpRead, ref value)); return value; }
            set { Check("KROUART", Native.KROUART(Kro.OpWrite, ref value)); }
        }

        public void FirmwareUpdate(string imagePath, Func<ulong, ulong, bool> progress = null)
        {
            KROFWProgress callback = (read, total, context) => progress == null || progress(read, total) ? 0 : 1;
            Check("KROFWUpdateEx", Native.KROFWUpdateEx(imagePath, callback, IntPtr.Zero));
            GC.KeepAlive(callback);
        }
    }
}
