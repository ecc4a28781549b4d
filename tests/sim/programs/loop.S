# Never ends: the instruction limit must stop it.
        .text
        .globl _start
_start:
        addi 3, 3, 1
        b _start
