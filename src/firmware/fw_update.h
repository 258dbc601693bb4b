// The firmware update (KROFWUpdate, KROFWUpdateEx): brings the reader's
// loader onto the line, reopens the port for blocking writes at 115200 baud,
// streams the image file line by line, runs the closing exchange and applies
// the saved line settings again. Works on the session's serial port.
#pragma once

#include "KROLib.h"

namespace kro {

// KRO_OK only when the whole image went out, the loader took it (the 'F'
// frame was sent) and the saved settings are back; KRO_FAIL otherwise, with
// nothing sent when the image is refused or there is no serial port.
// progress (may be null) is called as KROFWProgress describes.
int UpdateFirmware(const char* image_path, KROFWProgress progress, void* context);

}  // namespace kro
