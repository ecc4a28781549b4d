// Stands in for crc32-x86-64 with a wrong checksum, so the runner's tests
// see a failed verdict and a failed cross-target check.
#include <cstdint>

extern "C" {
std::uint32_t my_crc = 0x12345678;
std::int32_t my_charcnt = 1368864;
std::uint32_t ARR_SIZE = 1368864;
}

int main() { return 0; }
