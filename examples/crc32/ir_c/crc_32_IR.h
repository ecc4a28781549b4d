// Table-driven CRC-32 (the reflected polynomial of IEEE 802.3).
#ifndef CRC_32_IR_H
#define CRC_32_IR_H

#include <stdint.h>

extern "C" {

extern const uint32_t crc_32_tab[256];

// The number of input bytes that crc32file checksums; read from memory at run time.
extern uint32_t ARR_SIZE;

uint32_t updateCRC32(unsigned char octet, uint32_t crc);
uint32_t crc32buf(const unsigned char* buf, uint32_t len);
int crc32file(const unsigned char* data, uint32_t* crc_out, int32_t* charcnt_out);
}

#endif
