// The suite's own byte copy and fill, used in place of the C library's.
#ifndef MY_MEM_IR_H
#define MY_MEM_IR_H

#include <stdint.h>

extern "C" {

// Copies n bytes from src to dst one at a time, first byte first.
void my_memcpy(void* dst, const void* src, uint32_t n);

// Stores the byte value into n bytes from dst one at a time.
void my_memset(void* dst, int value, uint32_t n);
}

#endif
