// The firmware update (KROFWUpdate): brings the reader's loader onto the
// line, reopens the port for blocking writes at 115200 baud, streams the
// image file line by line, runs the closing exchange and applies the saved
// line settings again. Works on the session's serial port.
#pragma once

namespace kro {

// KRO_OK once the closing exchange was answered and the saved settings are
// back on a whole stream; KRO_FAIL otherwise, with nothing sent when the
// image cannot be opened or there is no serial port.
int UpdateFirmware(const char* image_path);

}  // namespace kro
