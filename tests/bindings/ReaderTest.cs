// The C# binding through the real library against the reader model on a
// pty pair: each check prints a line; any failure exits 1.
//   KRO_READER_PORT=/dev/pts/N mono ReaderTest.exe IMAGE
using System;
using System.Text;
using KRO;

static class ReaderTest
{
    static int failures = 0;

    static void Expect(bool condition, string what)
    {
        Console.WriteLine((condition ? "ok   " : "FAIL ") + what);
        if (!condition) failures++;
    }

    static int Main(string[] args)
    {
        string port = Environment.GetEnvironmentVariable("KRO_READER_PORT"), image = args[0];
        using (var reader = new Reader(port))
        {
            Expect(Encoding.ASCII.GetString(reader.HardwareVersion()) == "KRO-HW 2.1", "hardware version");
            Expect(Encoding.ASCII.GetString(reader.FirmwareVersion()) == "4QN7-3.2", "firmware version");
            reader.Status = 0x41;
            Expect(reader.Status == 0x41, "status set and read back");
            Native.KROResetDefault();
            Expect(reader.Status == 0x00, "reset to defaults");
            ulong last = 0, size = (ulong)new System.IO.FileInfo(image).Length;
            reader.FirmwareUpdate(image, (read, total) => { last = read; return total == size; });
            Expect(last == size, "firmware update read the whole image");
            try
            {
                reader.FirmwareUpdate(image, (read, total) => false);
                Expect(false, "a cancelled update throws");
            }
            catch (KroException error)
            {
                Expect(error.Function == "KROFWUpdateEx" && error.Result == Kro.FAIL, "a cancelled update throws");
            }
        }
        try
        {
            new Reader("ttyKRO-none");
            Expect(false, "a missing port throws");
        }
        catch (KroException error)
        {
            Expect(error.Function == "OpenKROService", "a missing port throws");
        }
        return failures == 0 ? 0 : 1;
    }
}
