/* Region A, channel 0. */
#define XA_MSF_M 0x00
#define XA_MSF_S 0x10
#define XA_MSF_F 0x00
#define XA_CHANNEL 0
#include "xa_stream.c"
