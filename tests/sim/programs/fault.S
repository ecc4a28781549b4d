# Stores a marker, then loads from address 0.
        .section .data
        .globl progress
        .type progress, @object
        .size progress, 4
progress: .long 0
        .text
        .globl _start
_start:
        lis 9, progress@ha
        li 10, 42
        stw 10, progress@l(9)
        li 4, 0
        lwz 3, 0(4)
        li 0, 1
        sc
