// IMA ADPCM coder and decoder. Each code is a sign bit (8) and a magnitude of
// a whole (4), a half (2) and a quarter (1) of the current step; the step
// index moves through stepsizeTable by indexTable after every sample.
#include "adpcm_IR.h"

extern "C" {

// Step index change for each 4-bit code, sign bit included.
const int32_t indexTable[16] = {
    -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8,
};

// Quantiser step for each step index; each entry is about 1.1 times the last.
const int32_t stepsizeTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

void adpcm_coder(const int16_t* indata, uint8_t* outdata, int32_t len, struct adpcm_state* state) {
  const int16_t* inp;
  uint8_t* outp;
  int32_t remaining;
  int32_t val;
  int32_t valpred;
  int32_t index;
  int32_t step;
  int32_t diff;
  int32_t sign;
  int32_t delta;
  int32_t vpdiff;
  int32_t outputbuffer;
  int32_t bufferstep;

adpcm_coderbb_1:
  inp = indata;
  outp = outdata;
  remaining = len;
  valpred = state->valprev;
  index = state->index;
  step = stepsizeTable[index];
  outputbuffer = 0;
  bufferstep = 1;
  if (remaining <= 0) goto adpcm_coderbb_27;

adpcm_coderbb_2:
  val = *inp;
  inp = inp + 1;
  // The difference spans up to 65535 either way, so it is kept in 32 bits.
  diff = val - valpred;
  sign = 0;
  if (diff >= 0) goto adpcm_coderbb_4;

adpcm_coderbb_3:
  sign = 8;
  diff = -diff;

adpcm_coderbb_4:
  // vpdiff follows what the decoder will add back: an eighth of the step
  // plus the parts of the step that the magnitude bits stand for.
  delta = 0;
  vpdiff = step >> 3;
  if (diff < step) goto adpcm_coderbb_6;

adpcm_coderbb_5:
  delta = 4;
  diff = diff - step;
  vpdiff = vpdiff + step;

adpcm_coderbb_6:
  step = step >> 1;
  if (diff < step) goto adpcm_coderbb_8;

adpcm_coderbb_7:
  delta = delta | 2;
  diff = diff - step;
  vpdiff = vpdiff + step;

adpcm_coderbb_8:
  step = step >> 1;
  if (diff < step) goto adpcm_coderbb_10;

adpcm_coderbb_9:
  delta = delta | 1;
  vpdiff = vpdiff + step;

adpcm_coderbb_10:
  if (sign == 0) goto adpcm_coderbb_12;

adpcm_coderbb_11:
  valpred = valpred - vpdiff;
  goto adpcm_coderbb_13;

adpcm_coderbb_12:
  valpred = valpred + vpdiff;

adpcm_coderbb_13:
  if (valpred <= 32767) goto adpcm_coderbb_15;

adpcm_coderbb_14:
  valpred = 32767;
  goto adpcm_coderbb_17;

adpcm_coderbb_15:
  if (valpred >= -32768) goto adpcm_coderbb_17;

adpcm_coderbb_16:
  valpred = -32768;

adpcm_coderbb_17:
  delta = delta | sign;
  index = index + indexTable[delta];
  if (index >= 0) goto adpcm_coderbb_19;

adpcm_coderbb_18:
  index = 0;
  goto adpcm_coderbb_21;

adpcm_coderbb_19:
  if (index <= 88) goto adpcm_coderbb_21;

adpcm_coderbb_20:
  index = 88;

adpcm_coderbb_21:
  step = stepsizeTable[index];
  if (bufferstep == 0) goto adpcm_coderbb_23;

adpcm_coderbb_22:
  // First code of a pair: held for the high nibble.
  outputbuffer = (delta << 4) & 0xF0;
  goto adpcm_coderbb_24;

adpcm_coderbb_23:
  *outp = (uint8_t)((delta & 0x0F) | outputbuffer);
  outp = outp + 1;

adpcm_coderbb_24:
  bufferstep = bufferstep ^ 1;
  remaining = remaining - 1;
  if (remaining > 0) goto adpcm_coderbb_2;

adpcm_coderbb_25:
  if (bufferstep != 0) goto adpcm_coderbb_27;

adpcm_coderbb_26:
  // An odd count leaves a high nibble waiting; it goes out with a low nibble of 0.
  *outp = (uint8_t)outputbuffer;

adpcm_coderbb_27:
  state->valprev = (int16_t)valpred;
  state->index = (int8_t)index;
  return;
}

void adpcm_decoder(const uint8_t* indata, int16_t* outdata, int32_t len, struct adpcm_state* state) {
  const uint8_t* inp;
  int16_t* outp;
  int32_t remaining;
  int32_t valpred;
  int32_t index;
  int32_t step;
  int32_t sign;
  int32_t delta;
  int32_t vpdiff;
  int32_t inputbuffer;
  int32_t bufferstep;

adpcm_decoderbb_1:
  inp = indata;
  outp = outdata;
  remaining = len;
  valpred = state->valprev;
  index = state->index;
  step = stepsizeTable[index];
  inputbuffer = 0;
  bufferstep = 0;
  if (remaining <= 0) goto adpcm_decoderbb_23;

adpcm_decoderbb_2:
  if (bufferstep == 0) goto adpcm_decoderbb_4;

adpcm_decoderbb_3:
  delta = inputbuffer & 0x0F;
  goto adpcm_decoderbb_5;

adpcm_decoderbb_4:
  inputbuffer = *inp;
  inp = inp + 1;
  delta = (inputbuffer >> 4) & 0x0F;

adpcm_decoderbb_5:
  bufferstep = bufferstep ^ 1;
  index = index + indexTable[delta];
  if (index >= 0) goto adpcm_decoderbb_7;

adpcm_decoderbb_6:
  index = 0;
  goto adpcm_decoderbb_9;

adpcm_decoderbb_7:
  if (index <= 88) goto adpcm_decoderbb_9;

adpcm_decoderbb_8:
  index = 88;

adpcm_decoderbb_9:
  // The step used here is still the one from before this code's index change.
  sign = delta & 8;
  delta = delta & 7;
  vpdiff = step >> 3;
  if ((delta & 4) == 0) goto adpcm_decoderbb_11;

adpcm_decoderbb_10:
  vpdiff = vpdiff + step;

adpcm_decoderbb_11:
  if ((delta & 2) == 0) goto adpcm_decoderbb_13;

adpcm_decoderbb_12:
  vpdiff = vpdiff + (step >> 1);

adpcm_decoderbb_13:
  if ((delta & 1) == 0) goto adpcm_decoderbb_15;

adpcm_decoderbb_14:
  vpdiff = vpdiff + (step >> 2);

adpcm_decoderbb_15:
  if (sign == 0) goto adpcm_decoderbb_17;

adpcm_decoderbb_16:
  valpred = valpred - vpdiff;
  goto adpcm_decoderbb_18;

adpcm_decoderbb_17:
  valpred = valpred + vpdiff;

adpcm_decoderbb_18:
  if (valpred <= 32767) goto adpcm_decoderbb_20;

adpcm_decoderbb_19:
  valpred = 32767;
  goto adpcm_decoderbb_22;

adpcm_decoderbb_20:
  if (valpred >= -32768) goto adpcm_decoderbb_22;

adpcm_decoderbb_21:
  valpred = -32768;

adpcm_decoderbb_22:
  step = stepsizeTable[index];
  *outp = (int16_t)valpred;
  outp = outp + 1;
  remaining = remaining - 1;
  if (remaining > 0) goto adpcm_decoderbb_2;

adpcm_decoderbb_23:
  state->valprev = (int16_t)valpred;
  state->index = (int8_t)index;
  return;
}
}
