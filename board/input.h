// The mouse and keyboard registers: they drain the Screen's input queues
// when the guest reads them.
#pragma once

#include <cstdint>

uint32_t input_read_status();    // 0xFFFFFFD8
uint32_t input_read_keyboard();  // 0xFFFFFFDC
// The two registers as a read would show them now, taking and consuming
// nothing: what a debugger looks at.
uint32_t input_peek_status();
uint32_t input_peek_keyboard();
