// KROLib for C#: P/Invoke declarations of every export (KROLib.Native) and
// a small session class over them (KROLib.Reader).
//
// The library is KROLib.dll on Windows and libkrolib.so elsewhere (Mono and
// .NET look for lib<name>.so, and Windows finds KROLib.dll by the same name
// in any case). The 32-bit DLL exports stdcall's decorated names, the 64-bit
// DLL and libkrolib.so plain ones: Native calls the entry point of the
// process's width. Calls are __stdcall on Windows and the C convention
// elsewhere (CallingConvention.Winapi).
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace KROLib {

// int (*)(uint64_t bytes_read, uint64_t total, void *context): return 0 to go on.
[UnmanagedFunctionPointer(CallingConvention.Winapi)]
public delegate int KROFWProgress(ulong bytesRead, ulong total, IntPtr context);

public static class Native {
    public const int KRO_OK = 0, KRO_FAIL = 1, KRO_TIMEOUT = 4;
    public const int KRO_OP_WRITE = '<', KRO_OP_READ = '=', KRO_OP_COMPARE = '>', KRO_OP_ALT = '?';
    public const int KRO_MODE_SERIAL = 50, KRO_MODE_PS2 = 0;
    public const int KRO_VERSION_BUFFER_SIZE = 2048, KRO_ID_BUFFER_SIZE = 2048, KRO_AFFIX_BUFFER_SIZE = 2047,
                     KRO_PS2_BLOCK_SIZE = 433;

    private const string Library = "krolib";
    // A 32-bit Windows process: the DLL's names are decorated.
    private static readonly bool Decorated = IntPtr.Size == 4 && Path.DirectorySeparatorChar == '\\';

    // The 32-bit DLL: stdcall names as its .def decorates them.
    private static class W32 {
        [DllImport(Library, EntryPoint = "?KROResetDefault@@YGXXZ", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern void KROResetDefault();
        [DllImport(Library, EntryPoint = "_CloseKROService@0", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int CloseKROService();
        [DllImport(Library, EntryPoint = "_KROBuzzerOn@0", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROBuzzerOn();
        [DllImport(Library, EntryPoint = "_KROFWUpdate@4", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWUpdate([MarshalAs(UnmanagedType.LPStr)] string imagePath);
        [DllImport(Library, EntryPoint = "_KROFWVer@8", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWVer([In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROGetID@8", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROGetID([In, Out] byte[] id, ref uint length);
        [DllImport(Library, EntryPoint = "_KROHWVer@8", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROHWVer([In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROIDCode@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROIDCode(int op, ref byte first, ref byte second);
        [DllImport(Library, EntryPoint = "_KROPS2Data@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPS2Data(int op, [In, Out] byte[] data, ref uint length);
        [DllImport(Library, EntryPoint = "_KROPostAmble@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPostAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROPostAmblePS2@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPostAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROPreAmble@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPreAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROPreAmblePS2@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPreAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROReadID@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROReadID(int op, [In, Out] byte[] id, ref uint length);
        [DllImport(Library, EntryPoint = "_KRORemoveAmble@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KRORemoveAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KRORemoveAmblePS2@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KRORemoveAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "_KROSaveData@0", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROSaveData();
        [DllImport(Library, EntryPoint = "_KROStatus@8", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROStatus(int op, ref byte value);
        [DllImport(Library, EntryPoint = "_KROUART@8", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROUART(int op, ref byte value);
        [DllImport(Library, EntryPoint = "_OpenKROService@16", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int OpenKROService(int mode, [MarshalAs(UnmanagedType.LPStr)] string port, [MarshalAs(UnmanagedType.LPStr)] string baud, [MarshalAs(UnmanagedType.LPStr)] string parity);
        [DllImport(Library, EntryPoint = "_KROFWUpdateEx@12", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWUpdateEx([MarshalAs(UnmanagedType.LPStr)] string imagePath, KROFWProgress progress, IntPtr context);
    }

    // The 64-bit DLL and libkrolib.so: plain names.
    private static class Plain {
        [DllImport(Library, EntryPoint = "KROResetDefault", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern void KROResetDefault();
        [DllImport(Library, EntryPoint = "CloseKROService", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int CloseKROService();
        [DllImport(Library, EntryPoint = "KROBuzzerOn", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROBuzzerOn();
        [DllImport(Library, EntryPoint = "KROFWUpdate", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWUpdate([MarshalAs(UnmanagedType.LPStr)] string imagePath);
        [DllImport(Library, EntryPoint = "KROFWVer", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWVer([In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROGetID", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROGetID([In, Out] byte[] id, ref uint length);
        [DllImport(Library, EntryPoint = "KROHWVer", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROHWVer([In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROIDCode", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROIDCode(int op, ref byte first, ref byte second);
        [DllImport(Library, EntryPoint = "KROPS2Data", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPS2Data(int op, [In, Out] byte[] data, ref uint length);
        [DllImport(Library, EntryPoint = "KROPostAmble", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPostAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROPostAmblePS2", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPostAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROPreAmble", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPreAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROPreAmblePS2", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROPreAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROReadID", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROReadID(int op, [In, Out] byte[] id, ref uint length);
        [DllImport(Library, EntryPoint = "KRORemoveAmble", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KRORemoveAmble(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KRORemoveAmblePS2", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KRORemoveAmblePS2(int op, [In, Out] byte[] text, ref uint length);
        [DllImport(Library, EntryPoint = "KROSaveData", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROSaveData();
        [DllImport(Library, EntryPoint = "KROStatus", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROStatus(int op, ref byte value);
        [DllImport(Library, EntryPoint = "KROUART", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROUART(int op, ref byte value);
        [DllImport(Library, EntryPoint = "OpenKROService", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int OpenKROService(int mode, [MarshalAs(UnmanagedType.LPStr)] string port, [MarshalAs(UnmanagedType.LPStr)] string baud, [MarshalAs(UnmanagedType.LPStr)] string parity);
        [DllImport(Library, EntryPoint = "KROFWUpdateEx", ExactSpelling = true, CallingConvention = CallingConvention.Winapi)]
        internal static extern int KROFWUpdateEx([MarshalAs(UnmanagedType.LPStr)] string imagePath, KROFWProgress progress, IntPtr context);
    }

    // Each export under its C name, from the DLL of the process's width.
    public static void KROResetDefault() {
        if (Decorated) W32.KROResetDefault(); else Plain.KROResetDefault();
    }
    public static int CloseKROService() => Decorated ? W32.CloseKROService() : Plain.CloseKROService();
    public static int KROBuzzerOn() => Decorated ? W32.KROBuzzerOn() : Plain.KROBuzzerOn();
    public static int KROFWUpdate(string imagePath) => Decorated ? W32.KROFWUpdate(imagePath) : Plain.KROFWUpdate(imagePath);
    public static int KROFWVer(byte[] text, ref uint length) => Decorated ? W32.KROFWVer(text, ref length) : Plain.KROFWVer(text, ref length);
    public static int KROGetID(byte[] id, ref uint length) => Decorated ? W32.KROGetID(id, ref length) : Plain.KROGetID(id, ref length);
    public static int KROHWVer(byte[] text, ref uint length) => Decorated ? W32.KROHWVer(text, ref length) : Plain.KROHWVer(text, ref length);
    public static int KROIDCode(int op, ref byte first, ref byte second) => Decorated ? W32.KROIDCode(op, ref first, ref second) : Plain.KROIDCode(op, ref first, ref second);
    public static int KROPS2Data(int op, byte[] data, ref uint length) => Decorated ? W32.KROPS2Data(op, data, ref length) : Plain.KROPS2Data(op, data, ref length);
    public static int KROPostAmble(int op, byte[] text, ref uint length) => Decorated ? W32.KROPostAmble(op, text, ref length) : Plain.KROPostAmble(op, text, ref length);
    public static int KROPostAmblePS2(int op, byte[] text, ref uint length) => Decorated ? W32.KROPostAmblePS2(op, text, ref length) : Plain.KROPostAmblePS2(op, text, ref length);
    public static int KROPreAmble(int op, byte[] text, ref uint length) => Decorated ? W32.KROPreAmble(op, text, ref length) : Plain.KROPreAmble(op, text, ref length);
    public static int KROPreAmblePS2(int op, byte[] text, ref uint length) => Decorated ? W32.KROPreAmblePS2(op, text, ref length) : Plain.KROPreAmblePS2(op, text, ref length);
    public static int KROReadID(int op, byte[] id, ref uint length) => Decorated ? W32.KROReadID(op, id, ref length) : Plain.KROReadID(op, id, ref length);
    public static int KRORemoveAmble(int op, byte[] text, ref uint length) => Decorated ? W32.KRORemoveAmble(op, text, ref length) : Plain.KRORemoveAmble(op, text, ref length);
    public static int KRORemoveAmblePS2(int op, byte[] text, ref uint length) => Decorated ? W32.KRORemoveAmblePS2(op, text, ref length) : Plain.KRORemoveAmblePS2(op, text, ref length);
    public static int KROSaveData() => Decorated ? W32.KROSaveData() : Plain.KROSaveData();
    public static int KROStatus(int op, ref byte value) => Decorated ? W32.KROStatus(op, ref value) : Plain.KROStatus(op, ref value);
    public static int KROUART(int op, ref byte value) => Decorated ? W32.KROUART(op, ref value) : Plain.KROUART(op, ref value);
    public static int OpenKROService(int mode, string port, string baud, string parity) => Decorated ? W32.OpenKROService(mode, port, baud, parity) : Plain.OpenKROService(mode, port, baud, parity);
    public static int KROFWUpdateEx(string imagePath, KROFWProgress progress, IntPtr context) => Decorated ? W32.KROFWUpdateEx(imagePath, progress, context) : Plain.KROFWUpdateEx(imagePath, progress, context);
}

// A call the library refused: the function and its result code.
public class KROException : Exception {
    public string Function { get; }
    public int Result { get; }
    public KROException(string function, int result) : base(function + " returned " + result) {
        Function = function;
        Result = result;
    }
}

// The process's serial session with the reader (the library holds one
// session a process); Dispose closes it.
public sealed class Reader : IDisposable {
    public static readonly string[] Affixes = {"PreAmble", "PostAmble", "RemoveAmble", "PreAmblePS2", "PostAmblePS2", "RemoveAmblePS2"};

    private bool open;

    public Reader(string port, string baud = "115200", string parity = "None") {
        Check("OpenKROService", Native.OpenKROService(Native.KRO_MODE_SERIAL, port, baud, parity));
        open = true;
    }

    public void Dispose() {
        if (!open) return;
        open = false;
        Check("CloseKROService", Native.CloseKROService());
    }

    private static void Check(string function, int result) {
        if (result != Native.KRO_OK) throw new KROException(function, result);
    }

    private delegate int TextCall(byte[] buffer, ref uint length);

    private static byte[] Text(string function, int size, TextCall call) {
        var buffer = new byte[size];
        uint length = 0;
        Check(function, call(buffer, ref length));
        var text = new byte[length];
        Array.Copy(buffer, text, (int)length);
        return text;
    }

    public byte[] HardwareVersion() => Text("KROHWVer", Native.KRO_VERSION_BUFFER_SIZE, Native.KROHWVer);
    public byte[] FirmwareVersion() => Text("KROFWVer", Native.KRO_VERSION_BUFFER_SIZE, Native.KROFWVer);
    public byte[] GetId() => Text("KROGetID", Native.KRO_ID_BUFFER_SIZE, Native.KROGetID);
    public byte[] ReadId(bool alternate = false) =>
        Text("KROReadID", Native.KRO_ID_BUFFER_SIZE, (byte[] b, ref uint l) => Native.KROReadID(alternate ? Native.KRO_OP_ALT : Native.KRO_OP_READ, b, ref l));

    public byte Status {
        get { byte value = 0; Check("KROStatus", Native.KROStatus(Native.KRO_OP_READ, ref value)); return value; }
        set { Check("KROStatus", Native.KROStatus(Native.KRO_OP_WRITE, ref value)); }
    }

    public byte Uart {
        get { byte value = 0; Check("KROUART", Native.KROUART(Native.KRO_OP_READ, ref value)); return value; }
        set { Check("KROUART", Native.KROUART(Native.KRO_OP_WRITE, ref value)); }
    }

    public Tuple<byte, byte> IdCode {
        get {
            byte first = 0, second = 0;
            Check("KROIDCode", Native.KROIDCode(Native.KRO_OP_READ, ref first, ref second));
            return Tuple.Create(first, second);
        }
        set {
            byte first = value.Item1, second = value.Item2;
            Check("KROIDCode", Native.KROIDCode(Native.KRO_OP_WRITE, ref first, ref second));
        }
    }

    public void ResetDefault() => Native.KROResetDefault();
    public void SaveData() => Check("KROSaveData", Native.KROSaveData());
    public void BuzzerOn() => Check("KROBuzzerOn", Native.KROBuzzerOn());

    private delegate int AffixCall(int op, byte[] text, ref uint length);

    private static AffixCall AffixFunction(string name) {
        switch (name) {
        case "PreAmble": return Native.KROPreAmble;
        case "PostAmble": return Native.KROPostAmble;
        case "RemoveAmble": return Native.KRORemoveAmble;
        case "PreAmblePS2": return Native.KROPreAmblePS2;
        case "PostAmblePS2": return Native.KROPostAmblePS2;
        case "RemoveAmblePS2": return Native.KRORemoveAmblePS2;
        default: throw new ArgumentException("not an affix string: " + name + " (one of " + string.Join(", ", Affixes) + ")");
        }
    }

    public byte[] Affix(string name) {
        AffixCall call = AffixFunction(name);
        return Text("KRO" + name, Native.KRO_AFFIX_BUFFER_SIZE, (byte[] b, ref uint l) => call(Native.KRO_OP_READ, b, ref l));
    }

    public void SetAffix(string name, byte[] text) {
        AffixCall call = AffixFunction(name);
        var buffer = new byte[Math.Max(1, text.Length)];
        Array.Copy(text, buffer, text.Length);
        uint length = (uint)text.Length;
        Check("KRO" + name, call(Native.KRO_OP_WRITE, buffer, ref length));
    }

    // Streams the image to the reader's loader; progress(bytesRead, total)
    // returning false cancels it (a KROException then).
    public void FirmwareUpdate(string imagePath, Func<ulong, ulong, bool> progress = null) {
        KROFWProgress callback = null;
        if (progress != null) callback = (done, total, context) => progress(done, total) ? 0 : 1;
        Check("KROFWUpdateEx", Native.KROFWUpdateEx(imagePath, callback, IntPtr.Zero));
        GC.KeepAlive(callback);  // the library calls it until the update returns
    }
}

}  // namespace KROLib
