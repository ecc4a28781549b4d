/* A freestanding PowerPC program for the QEMU reader's tests: it sets a
   global, then ends as PROBE_END says: 0 through _exit(3), 1 by a store to
   address 0, 2 never (it spins). */
unsigned int probe_u32 = 0;
short probe_i16[2] = {-2, 300};

void _exit(int status) {
    register int r3 __asm__("r3") = status;
    register int r0 __asm__("r0") = 1;
    __asm__ volatile("sc" : : "r"(r0), "r"(r3));
    for (;;) {}
}

void _start(void) {
    probe_u32 = 0xcafef00d;
#if PROBE_END == 1
    *(volatile int*)0 = 1;
#elif PROBE_END == 2
    for (;;) {}
#endif
    _exit(3);
}
