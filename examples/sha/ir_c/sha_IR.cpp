// SHA-0: an 80-word schedule without rotation, four groups of twenty rounds,
// padding with a 0x80 marker and the 64-bit bit count, big-endian throughout.
#include "sha_IR.h"
#include "my_mem_IR.h"

extern "C" {

// The one library routine kernel code uses, and only sha_print calls it.
int printf(const char* format, ...);

void sha_init(sha_context* ctx) {
sha_initbb_1:
  ctx->digest[0] = 0x67452301u;
  ctx->digest[1] = 0xEFCDAB89u;
  ctx->digest[2] = 0x98BADCFEu;
  ctx->digest[3] = 0x10325476u;
  ctx->digest[4] = 0xC3D2E1F0u;
  ctx->bit_count_lo = 0;
  ctx->bit_count_hi = 0;
  return;
}

// Compresses ctx->block into ctx->digest. Block words are assembled from
// bytes, so the result does not depend on the target's byte order.
static void sha_transform(sha_context* ctx) {
  uint32_t W[80];
  uint32_t A;
  uint32_t B;
  uint32_t C;
  uint32_t D;
  uint32_t E;
  uint32_t temp;
  const unsigned char* p;
  int t;

sha_transformbb_1:
  t = 0;
  goto sha_transformbb_3;

sha_transformbb_2:
  p = ctx->block + 4 * t;
  W[t] = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
  t = t + 1;

sha_transformbb_3:
  if (t < 16) goto sha_transformbb_2;

sha_transformbb_4:
  goto sha_transformbb_6;

sha_transformbb_5:
  W[t] = W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16];
  t = t + 1;

sha_transformbb_6:
  if (t < 80) goto sha_transformbb_5;

sha_transformbb_7:
  A = ctx->digest[0];
  B = ctx->digest[1];
  C = ctx->digest[2];
  D = ctx->digest[3];
  E = ctx->digest[4];
  t = 0;
  goto sha_transformbb_9;

sha_transformbb_8:
  temp = ((A << 5) | (A >> 27)) + ((B & C) | (~B & D)) + E + W[t] + 0x5A827999u;
  E = D;
  D = C;
  C = (B << 30) | (B >> 2);
  B = A;
  A = temp;
  t = t + 1;

sha_transformbb_9:
  if (t < 20) goto sha_transformbb_8;

sha_transformbb_10:
  goto sha_transformbb_12;

sha_transformbb_11:
  temp = ((A << 5) | (A >> 27)) + (B ^ C ^ D) + E + W[t] + 0x6ED9EBA1u;
  E = D;
  D = C;
  C = (B << 30) | (B >> 2);
  B = A;
  A = temp;
  t = t + 1;

sha_transformbb_12:
  if (t < 40) goto sha_transformbb_11;

sha_transformbb_13:
  goto sha_transformbb_15;

sha_transformbb_14:
  temp = ((A << 5) | (A >> 27)) + ((B & C) | (B & D) | (C & D)) + E + W[t] + 0x8F1BBCDCu;
  E = D;
  D = C;
  C = (B << 30) | (B >> 2);
  B = A;
  A = temp;
  t = t + 1;

sha_transformbb_15:
  if (t < 60) goto sha_transformbb_14;

sha_transformbb_16:
  goto sha_transformbb_18;

sha_transformbb_17:
  temp = ((A << 5) | (A >> 27)) + (B ^ C ^ D) + E + W[t] + 0xCA62C1D6u;
  E = D;
  D = C;
  C = (B << 30) | (B >> 2);
  B = A;
  A = temp;
  t = t + 1;

sha_transformbb_18:
  if (t < 80) goto sha_transformbb_17;

sha_transformbb_19:
  ctx->digest[0] = ctx->digest[0] + A;
  ctx->digest[1] = ctx->digest[1] + B;
  ctx->digest[2] = ctx->digest[2] + C;
  ctx->digest[3] = ctx->digest[3] + D;
  ctx->digest[4] = ctx->digest[4] + E;
  return;
}

void sha_update(sha_context* ctx, const unsigned char* buffer, int count) {
  uint32_t added_bits;
  uint32_t new_lo;

sha_updatebb_1:
  added_bits = (uint32_t)count << 3;
  new_lo = ctx->bit_count_lo + added_bits;
  if (new_lo >= ctx->bit_count_lo) goto sha_updatebb_3;

sha_updatebb_2:
  // The low word wrapped past 2^32: carry into the high word.
  ctx->bit_count_hi = ctx->bit_count_hi + 1;

sha_updatebb_3:
  ctx->bit_count_lo = new_lo;
  ctx->bit_count_hi = ctx->bit_count_hi + ((uint32_t)count >> 29);
  goto sha_updatebb_5;

sha_updatebb_4:
  my_memcpy(ctx->block, buffer, SHA_BLOCK_SIZE);
  sha_transform(ctx);
  buffer = buffer + SHA_BLOCK_SIZE;
  count = count - SHA_BLOCK_SIZE;

sha_updatebb_5:
  if (count >= SHA_BLOCK_SIZE) goto sha_updatebb_4;

sha_updatebb_6:
  my_memcpy(ctx->block, buffer, (uint32_t)count);
  return;
}

void sha_final(sha_context* ctx) {
  uint32_t lo;
  uint32_t hi;
  uint32_t waiting;

sha_finalbb_1:
  lo = ctx->bit_count_lo;
  hi = ctx->bit_count_hi;
  waiting = (lo >> 3) & 63u;
  ctx->block[waiting] = 0x80;
  waiting = waiting + 1;
  if (waiting <= 56) goto sha_finalbb_3;

sha_finalbb_2:
  // No room left for the eight length bytes: finish this block and put
  // the length into a block of its own.
  my_memset(ctx->block + waiting, 0, SHA_BLOCK_SIZE - waiting);
  sha_transform(ctx);
  my_memset(ctx->block, 0, 56);
  goto sha_finalbb_4;

sha_finalbb_3:
  my_memset(ctx->block + waiting, 0, 56 - waiting);

sha_finalbb_4:
  ctx->block[56] = (unsigned char)(hi >> 24);
  ctx->block[57] = (unsigned char)(hi >> 16);
  ctx->block[58] = (unsigned char)(hi >> 8);
  ctx->block[59] = (unsigned char)hi;
  ctx->block[60] = (unsigned char)(lo >> 24);
  ctx->block[61] = (unsigned char)(lo >> 16);
  ctx->block[62] = (unsigned char)(lo >> 8);
  ctx->block[63] = (unsigned char)lo;
  sha_transform(ctx);
  return;
}

// Each word is widened to unsigned long, the type %lx expects.
void sha_print(const sha_context* ctx) {
sha_printbb_1:
  printf("%08lx %08lx %08lx %08lx %08lx\n", (unsigned long)ctx->digest[0], (unsigned long)ctx->digest[1],
         (unsigned long)ctx->digest[2], (unsigned long)ctx->digest[3], (unsigned long)ctx->digest[4]);
  return;
}

void sha_stream(sha_context* ctx, const unsigned char* data, uint32_t length) {
  unsigned char stream_block[STREAM_BLOCK_SIZE];
  uint32_t whole;
  uint32_t tail;
  uint32_t start;
  uint32_t j;
  uint32_t i;

sha_streambb_1:
  sha_init(ctx);
  whole = length / STREAM_BLOCK_SIZE;
  j = 0;
  goto sha_streambb_6;

sha_streambb_2:
  start = j * STREAM_BLOCK_SIZE;
  i = 0;
  goto sha_streambb_4;

sha_streambb_3:
  stream_block[i] = data[start + i];
  i = i + 1;

sha_streambb_4:
  if (i < STREAM_BLOCK_SIZE) goto sha_streambb_3;

sha_streambb_5:
  sha_update(ctx, stream_block, STREAM_BLOCK_SIZE);
  j = j + 1;

sha_streambb_6:
  if (j < whole) goto sha_streambb_2;

sha_streambb_7:
  start = whole * STREAM_BLOCK_SIZE;
  tail = length - start;
  if (tail == 0) goto sha_streambb_12;

sha_streambb_8:
  i = 0;
  goto sha_streambb_10;

sha_streambb_9:
  stream_block[i] = data[start + i];
  i = i + 1;

sha_streambb_10:
  if (i < tail) goto sha_streambb_9;

sha_streambb_11:
  sha_update(ctx, stream_block, (int)tail);

sha_streambb_12:
  sha_final(ctx);
  return;
}
}
