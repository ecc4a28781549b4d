/* The embed fragment compiled as C: defines in_Data and ARR_SIZE. */
#include "in_Data.inc"
