// How the tools' usage texts and messages name a port of the system they
// run on. On Windows these are the texts the tools have always printed,
// kept byte for byte: hosts and scripts match them. Elsewhere a port is a
// device ("ttyUSB0" or "/dev/ttyUSB0"). Macros, so that the usage texts
// stay single string literals.
#pragma once

#if defined(_WIN32)
// The COM ports kro's find and ports look at: COM1 to this one.
#define KRO_LAST_COM_PORT 256
#define KRO_TEXT_OF(number) #number
#define KRO_NUMBER_TEXT(number) KRO_TEXT_OF(number)
#define KRO_PORT_ARG "COMn"
#define KRO_PORT_EXAMPLE "COM3"
#define KRO_PORT_KIND "COM"
#define KRO_PORTS_LOOKED_AT "COM1 to COM" KRO_NUMBER_TEXT(KRO_LAST_COM_PORT)
#define KRO_SPY_HOST_ARG "COMa"
#define KRO_SPY_READER_ARG "COMb"
#else
#define KRO_PORT_ARG "DEVICE"
#define KRO_PORT_EXAMPLE "ttyUSB0"
#define KRO_PORT_KIND "serial"
#define KRO_PORTS_LOOKED_AT "/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the like"
#define KRO_SPY_HOST_ARG "DEV_A"
#define KRO_SPY_READER_ARG "DEV_B"
#endif
