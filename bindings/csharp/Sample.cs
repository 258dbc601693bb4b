// Prints the reader's versions: `Sample PORT` (COM5 on Windows, ttyUSB0 on Linux).
using System;
using System.Text;
using KROLib;

static class Sample {
    static int Main(string[] args) {
        try {
            using (var reader = new Reader(args.Length > 0 ? args[0] : "COM1")) {
                Console.WriteLine("hardware: " + Encoding.ASCII.GetString(reader.HardwareVersion()));
                Console.WriteLine("firmware: " + Encoding.ASCII.GetString(reader.FirmwareVersion()));
            }
            return 0;
        } catch (KROException error) {
            Console.Error.WriteLine(error.Message);
            return 1;
        }
    }
}
