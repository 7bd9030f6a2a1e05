#pragma once
// The written-out row loops of the drawing on the goggles' core (ARM inline assembly). GCC pays a
// count, a compare and a branch for every row of a plain loop, and steps each pointer with an add
// of its own; these loops repeat `row` (whose last load or store steps its pointer on to the next
// row) twice a pass, so the count and the branch back are paid once per two rows. The count is
// the asm operand %[r], at least one.

// The loop around two copies of `row`: an odd count enters at the second copy.
// clang-format off
#define PELIAN_TWO_ROWS_A_PASS(row)     \
    "tst %[r], #1\n\t"                  \
    "beq 1f\n\t"                        \
    "add %[r], %[r], #1\n\t"            \
    "b 2f\n"                            \
    "1:\n\t"                            \
    row                                 \
    "2:\n\t"                            \
    row                                 \
    "subs %[r], %[r], #2\n\t"           \
    "bgt 1b"
// clang-format on
