// The mouse and keyboard registers: they drain the Screen's input queues
// when the guest reads them.
#pragma once

#include <cstdint>

uint32_t input_read_status();    // 0xFFFFFFD8
uint32_t input_read_keyboard();  // 0xFFFFFFDC
