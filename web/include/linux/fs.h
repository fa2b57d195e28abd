// The block-device size request of the SD card's capacity, for the browser
// build: its file systems have no block devices, so it is never answered.
#pragma once

#include <sys/ioctl.h>

#define BLKGETSIZE64 _IOR(0x12, 114, unsigned long long)
