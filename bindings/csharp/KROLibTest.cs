// The C# binding through the real library against kro-sim (started with
// --hw-version "HW cs"): run as `mono KROLibTest.exe PORT IMAGE`; exit code 0
// when every check holds, 1 with the failed checks on standard error.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using KROLib;

static class KROLibTest {
    static int failures = 0;

    static void Expect(bool holds, string what) {
        if (holds) return;
        failures++;
        Console.Error.WriteLine("failed: " + what);
    }

    static string Text(byte[] bytes) => Encoding.ASCII.GetString(bytes);

    static int Main(string[] args) {
        string port = args[0], image = args[1];
        try {
            new Reader("/nonexistent/ttyKRO").Dispose();
            Expect(false, "an open of a missing port throws");
        } catch (KROException refused) {
            Expect(refused.Function == "OpenKROService" && refused.Result == Native.KRO_FAIL, "the refused open's function and result");
        }
        using (var reader = new Reader(port)) {
            Expect(Text(reader.HardwareVersion()) == "HW cs", "hardware version");
            Expect(Text(reader.FirmwareVersion()) == "4QN7-3.2", "firmware version");
            reader.Status = 0x5A;
            Expect(reader.Status == 0x5A, "status written and read back");
            reader.IdCode = Tuple.Create((byte)0x12, (byte)0xFE);
            Expect(reader.IdCode.Equals(Tuple.Create((byte)0x12, (byte)0xFE)), "ID code written and read back");
            var affix = new byte[] {0x0D, 0x0A, 0x00};
            reader.SetAffix("PostAmble", affix);
            Expect(reader.Affix("PostAmble").SequenceEqual(affix), "PostAmble set and got");
            try {
                reader.SetAffix("PreAmble", new byte[256]);
                Expect(false, "a 256-byte affix throws");
            } catch (KROException tooLong) {
                Expect(tooLong.Function == "KROPreAmble", "the refused set's function");
            }
            var heard = new List<Tuple<ulong, ulong>>();
            reader.FirmwareUpdate(image, (done, total) => { heard.Add(Tuple.Create(done, total)); return true; });
            ulong size = (ulong)new FileInfo(image).Length;
            Expect(heard.Count > 1 && heard[0].Item1 == 0 && heard.Last().Item1 == size && heard.All(h => h.Item2 == size),
                   "the update's progress from 0 to the image's size");
            try {
                reader.FirmwareUpdate(image, (done, total) => done == 0);
                Expect(false, "a cancelled update throws");
            } catch (KROException cancelled) {
                Expect(cancelled.Function == "KROFWUpdateEx", "the cancelled update's function");
            }
        }
        return failures == 0 ? 0 : 1;
    }
}
