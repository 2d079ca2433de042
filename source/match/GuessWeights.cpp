// The learned guess's weights (weights/guess.bin, written by
// tools/guess/train.py), compiled into the library as they are, so that
// nothing is read from disk at run time. LearnedGuess.cpp reads them.

#include <cstddef>

#ifndef KORVANE_GUESS_WEIGHTS
#error "KORVANE_GUESS_WEIGHTS must name the weights file"
#endif

__asm__(".section .rodata\n"
        ".global korvaneGuessWeights\n"
        ".type korvaneGuessWeights, @object\n"
        ".balign 16\n"
        "korvaneGuessWeights:\n"
        ".incbin \"" KORVANE_GUESS_WEIGHTS "\"\n"
        ".global korvaneGuessWeightsEnd\n"
        ".type korvaneGuessWeightsEnd, @object\n"
        "korvaneGuessWeightsEnd:\n"
        ".byte 0\n"
        ".previous\n");
