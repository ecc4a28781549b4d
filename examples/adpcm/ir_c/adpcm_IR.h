// IMA ADPCM codec: 16-bit samples to 4-bit codes and back, two codes to a
// byte (first code in the high nibble), with the predictor state carried by
// the caller from one call to the next.
#ifndef ADPCM_IR_H
#define ADPCM_IR_H

#include <stdint.h>

extern "C" {

// The whole memory of the codec between calls; both fields 0 start a stream.
struct adpcm_state {
  int16_t valprev;  // reconstruction of the last sample processed
  int8_t index;     // position in stepsizeTable, 0 to 88
};

extern const int32_t indexTable[16];
extern const int32_t stepsizeTable[89];

// Codes len samples into (len + 1) / 2 bytes; an odd count ends with a low
// nibble of 0. Nothing is written when len <= 0.
void adpcm_coder(const int16_t* indata, uint8_t* outdata, int32_t len, struct adpcm_state* state);

// Reads (len + 1) / 2 code bytes and writes len samples.
void adpcm_decoder(const uint8_t* indata, int16_t* outdata, int32_t len, struct adpcm_state* state);
}

#endif
