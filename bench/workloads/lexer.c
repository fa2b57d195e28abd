/* A lexer written as a state machine: one switch on the state per input
   byte, over a generated text of identifiers, numbers, strings with
   escapes, comments and one- and two-character operators. Counts the tokens
   of each kind and hashes their spellings. */
#include "bench.h"

#define TEXT_SIZE 16384

/* The state carries what lex must remember between bytes: SLASH, ESCAPE and BLOCK_STAR mean that a
   '/', a backslash in a string or a '*' in a block comment came just before. */
enum state { START, IDENT, NUMBER, HEX, STRING, ESCAPE, SLASH, LINE_COMMENT, BLOCK_COMMENT, BLOCK_STAR, OPERATOR };
enum token { T_IDENT, T_NUMBER, T_STRING, T_COMMENT, T_OPERATOR, T_PUNCT, TOKEN_KINDS };

/* One byte more than the text, for the zero that ends every scan. */
static char text[TEXT_SIZE + 1];

static int is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/* Operator characters that may pair: "==", "<=", ">=", "!=", "&&", "||", "->", "++". */
static int pairs(char first, char second) {
    switch (first) {
    case '=': case '<': case '>': case '!': return second == '=';
    case '&': return second == '&';
    case '|': return second == '|';
    /* '-' pairs with itself as well as with '>', so "--" is one operator. */
    case '-': return second == '>' || second == '-';
    case '+': return second == '+';
    default: return 0;
    }
}

/* The line comment carries its own newline; without it the comment would swallow the pieces that
   follow. */
static const char *const pieces[] = {
    "count", "x1", "_tmp", "Value", "0x1F", "42", "007", "\"ab\\\"c\"", "\"\\n\"", "/* note */", "// line\n",
    "==", "<=", "->", "&&", "+", "-", "*", "/", "=", "(", ")", "{", "}", ";", ",", " ", "\n", "  ", "\t",
};
#define PIECE_COUNT (sizeof pieces / sizeof pieces[0])

static void generate(uint32_t *seed) {
    uint32_t at = 0;
    while (at < TEXT_SIZE) {
        const char *p = pieces[bench_random(seed) % PIECE_COUNT];
        while (*p && at < TEXT_SIZE) text[at++] = *p++;
        /* The space keeps neighbouring pieces from merging into one token. The last piece may be
           cut short at TEXT_SIZE. */
        if (at < TEXT_SIZE) text[at++] = ' ';
    }
    text[TEXT_SIZE] = 0;
}

/* Adds to counts and hash without clearing them. Each state must handle the zero byte, by
   returning or by stepping back so that START returns; otherwise s would run past the text. A
   string or block comment still open at the end is not counted. */
static void lex(const char *s, uint32_t counts[TOKEN_KINDS], uint32_t *hash) {
    enum state state = START;
    uint32_t h = 0;
    for (;; s++) {
        char c = *s;
        switch (state) {
        case START:
            h = 0;
            if (c == 0) return;
            if (is_letter(c)) state = IDENT;
            else if (c == '0' && (s[1] == 'x' || s[1] == 'X')) state = HEX, s++;
            else if (is_digit(c)) state = NUMBER;
            else if (c == '"') state = STRING;
            else if (c == '/') state = SLASH;
            else if (c == ' ' || c == '\n' || c == '\t') break;
            else if (pairs(c, s[1])) state = OPERATOR;
            else counts[c == '(' || c == ')' || c == '{' || c == '}' || c == ';' || c == ',' ? T_PUNCT : T_OPERATOR]++;
            h = h * 31 + (uint8_t)c;
            break;
        case IDENT:
            if (is_letter(c) || is_digit(c)) { h = h * 31 + (uint8_t)c; break; }
            /* The byte that ended the identifier belongs to the next token: s-- cancels the loop's
               s++, so START reads it again. */
            counts[T_IDENT]++, *hash ^= h, state = START, s--;
            break;
        case NUMBER:
            /* The first digit entered h as its character code, so "42" gives 52 * 10 + 2 = 522. */
            if (is_digit(c)) { h = h * 10 + (uint32_t)(c - '0'); break; }
            counts[T_NUMBER]++, *hash += h, state = START, s--;
            break;
        case HEX:
            if (is_hex(c)) { h = h << 4 | (uint32_t)(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10); break; }
            counts[T_NUMBER]++, *hash += h, state = START, s--;
            break;
        case STRING:
            if (c == '\\') state = ESCAPE;
            else if (c == '"') counts[T_STRING]++, *hash = *hash * 33 + h, state = START;
            else if (c == 0) return;
            else h = h * 31 + (uint8_t)c;
            break;
        case ESCAPE:
            if (c == 0) return;
            /* The factor 37 instead of 31 makes an escaped character hash differently from a plain
               one; an escaped quote does not close the string. */
            h = h * 37 + (uint8_t)c, state = STRING;
            break;
        case SLASH:
            if (c == '/') state = LINE_COMMENT;
            else if (c == '*') state = BLOCK_COMMENT;
            else counts[T_OPERATOR]++, state = START, s--;
            break;
        case LINE_COMMENT:
            /* A newline is consumed, but a zero is read again so that START can return. */
            if (c == '\n' || c == 0) counts[T_COMMENT]++, state = START, s -= c == 0;
            break;
        case BLOCK_COMMENT:
            if (c == '*') state = BLOCK_STAR;
            else if (c == 0) return;
            break;
        case BLOCK_STAR:
            if (c == '/') counts[T_COMMENT]++, state = START;
            else if (c == 0) return;
            else if (c != '*') state = BLOCK_COMMENT;
            break;
        case OPERATOR:
            /* h holds the first character: "==" mixes in 61 * 31 + 61 = 1952. */
            counts[T_OPERATOR]++, *hash ^= h * 31 + (uint8_t)c, state = START;
            break;
        }
    }
}

uint32_t workload_run(uint32_t scale) {
    uint32_t seed = 0x1E8E4u;
    generate(&seed);
    uint32_t sum = 0;
    /* Changes accumulate over the passes, and the index stays below TEXT_SIZE, so the final zero
       survives. */
    for (uint32_t pass = 0; pass < scale; pass++) {
        /* A changed byte among the separators, so that every pass lexes new text. */
        text[bench_random(&seed) % TEXT_SIZE] = " \n\t;"[pass % 4];
        uint32_t counts[TOKEN_KINDS] = {0}, hash = 0;
        lex(text, counts, &hash);
        for (int k = 0; k < TOKEN_KINDS; k++) sum = bench_mix(sum, counts[k]);
        sum = bench_mix(sum, hash);
    }
    return sum;
}
