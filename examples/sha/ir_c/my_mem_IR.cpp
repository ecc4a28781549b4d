// Byte loops for copying and filling; kernel code calls no library routine.
#include "my_mem_IR.h"

extern "C" {

void my_memcpy(void* dst, const void* src, uint32_t n) {
  unsigned char* to;
  const unsigned char* from;
  uint32_t i;

my_memcpybb_1:
  to = (unsigned char*)dst;
  from = (const unsigned char*)src;
  i = 0;
  goto my_memcpybb_3;

my_memcpybb_2:
  to[i] = from[i];
  i = i + 1;

my_memcpybb_3:
  if (i < n) goto my_memcpybb_2;

my_memcpybb_4:
  return;
}

void my_memset(void* dst, int value, uint32_t n) {
  unsigned char* to;
  unsigned char byte;
  uint32_t i;

my_memsetbb_1:
  to = (unsigned char*)dst;
  byte = (unsigned char)value;
  i = 0;
  goto my_memsetbb_3;

my_memsetbb_2:
  to[i] = byte;
  i = i + 1;

my_memsetbb_3:
  if (i < n) goto my_memsetbb_2;

my_memsetbb_4:
  return;
}
}
