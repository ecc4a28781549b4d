# Globals of every dump type; main-like code changes some and exits with
# the low byte of `status`.
        .section .data
        .globl word, halves, bytes, status, ARR_SIZE, in_Data, big
        .type word, @object
        .size word, 4
word:   .long 0x11223344
        .type halves, @object
        .size halves, 6
halves: .short -2, 3, 0x7fff
        .type bytes, @object
        .size bytes, 3
bytes:  .byte 1, 2, 255
        .balign 4
        .type status, @object
        .size status, 4
status: .long 7
        .type ARR_SIZE, @object
        .size ARR_SIZE, 4
ARR_SIZE: .long 3
        .type in_Data, @object
        .size in_Data, 6
in_Data: .short 10, 20, 30
        .balign 8
        .type big, @object
        .size big, 8
big:    .quad 0
        .text
        .globl _start
_start:
        lis 9, word@ha
        lwz 10, word@l(9)
        addi 10, 10, 1          # word += 1
        stw 10, word@l(9)
        lis 9, status@ha
        lwz 3, status@l(9)
        li 0, 1
        sc
