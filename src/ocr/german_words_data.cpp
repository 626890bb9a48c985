// Links the German word list (generated at build time from Debian's ngerman list) into
// the program as read-only bytes.
#ifndef TW_GERMAN_WORDS_FILE
#error "TW_GERMAN_WORDS_FILE must name the generated word list"
#endif

__asm__(
    ".section .rodata\n"
    ".global tw_german_words_begin\n"
    ".hidden tw_german_words_begin\n"
    ".type tw_german_words_begin, @object\n"
    "tw_german_words_begin:\n"
    ".incbin \"" TW_GERMAN_WORDS_FILE
    "\"\n"
    ".global tw_german_words_end\n"
    ".hidden tw_german_words_end\n"
    ".type tw_german_words_end, @object\n"
    "tw_german_words_end:\n"
    ".byte 0\n"
    ".previous\n");
