// The message digest of the 1993 Secure Hash Standard (SHA-0), and a driver
// that streams a byte array through it in fixed-size pieces.
#ifndef SHA_IR_H
#define SHA_IR_H

#include <stdint.h>

// Bytes compressed at a time.
#define SHA_BLOCK_SIZE 64

// Bytes sha_stream stages at a time; a multiple of SHA_BLOCK_SIZE, so every
// update but the last passes whole blocks.
#define STREAM_BLOCK_SIZE 8192

extern "C" {

struct sha_context {
  uint32_t digest[5];                   // chaining value; the digest after sha_final
  uint32_t bit_count_lo;                // message length in bits, low word
  uint32_t bit_count_hi;                // message length in bits, high word
  unsigned char block[SHA_BLOCK_SIZE];  // sixteen big-endian words
};

void sha_init(sha_context* ctx);

// Absorbs count bytes. The leftover (count mod 64 bytes) is put at the start
// of the block, so every call but the last before sha_final must pass a
// multiple of 64 bytes.
void sha_update(sha_context* ctx, const unsigned char* buffer, int count);

// Pads, appends the bit count and compresses what remains.
void sha_final(sha_context* ctx);

// Writes the digest as one line of five hexadecimal words.
void sha_print(const sha_context* ctx);

// Digests the first length bytes of data into ctx, from sha_init to sha_final.
void sha_stream(sha_context* ctx, const unsigned char* data, uint32_t length);
}

#endif
