/* The editor's text on the SD card.

   Block 0 is the header; the text lies in one of two slots of 32 blocks
   each (blocks 1 to 32 and 33 to 64), filled from the first block of the
   slot on, the last block padded with zeros. A save writes the slot that
   does not hold the current text and then the header that names it, so the
   previous text stays intact until the header is written. Header fields,
   little-endian 32-bit words after the 8-byte magic "VLTNOTES":

     offset  8  format version (1)
            12  slot of the text (0 or 1)
            16  length of the text in bytes (0 to 16384)
            20  FNV-1a hash of the text
            24  number of saves so far
            28  FNV-1a hash of bytes 0 to 27

   The rest of the block is zero. */
#ifndef DEMO_STORE_H
#define DEMO_STORE_H

#include <stdint.h>

#define STORE_SLOT_BLOCKS 32
#define STORE_TEXT_MAX (STORE_SLOT_BLOCKS * 512)

enum store_result {
    STORE_OK = 0,
    STORE_EMPTY = 1,          /* no header: a card never saved to */
    STORE_BAD_HEADER = -1,    /* a header of another version, or damaged */
    STORE_BAD_TEXT = -2,      /* the text does not match its hash (loaded anyway) */
    STORE_READ_FAILED = -3,   /* the card refused a read */
    STORE_WRITE_FAILED = -4,  /* the card refused a write */
    STORE_NOT_KEPT = -5,      /* the header read back differs: nothing is stored */
};

struct store_state {
    int has_slot;        /* a slot holds the text named by the header */
    uint32_t slot;       /* that slot */
    uint32_t saves;      /* saves recorded in the header */
    uint32_t blocks;     /* blocks of text read by the load or written by the save */
    uint32_t failed_block;  /* the block of a failed read or write */
};

/* Reads the saved text into text (STORE_TEXT_MAX bytes) and its length. */
int store_load(struct store_state *st, char *text, uint32_t *length);
/* Saves the text (at most STORE_TEXT_MAX bytes). */
int store_save(struct store_state *st, const char *text, uint32_t length);

/* The FNV-1a hash of n bytes. */
uint32_t store_hash(const uint8_t *bytes, uint32_t n);

#endif
