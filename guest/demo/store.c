/*
 * Keeps one text on the card under a header that names its slot. Loading and saving share the
 * static block buffer, so neither can run while the other is in progress. They also share the
 * caller's store_state: a load records the current slot and save count, and the next save takes
 * the other slot and counts on from there. A load that finds no valid header leaves has_slot
 * untouched, so the caller must pass in an initialised state.
 */
#include "store.h"

#include <string.h>

#include "sd.h"

#define STORE_MAGIC "VLTNOTES"
#define STORE_MAGIC_BYTES 8
#define STORE_VERSION 1
#define STORE_HEADER_BLOCK 0
#define STORE_FIRST_SLOT_BLOCK 1
#define FNV_OFFSET 2166136261u
#define FNV_PRIME 16777619u

/* Copied to and from the card and hashed as raw bytes, so it may hold no padding and its field
   order is the card format. */
struct store_header {
    char magic[STORE_MAGIC_BYTES];
    uint32_t version;
    uint32_t slot;
    uint32_t length;
    uint32_t text_hash;
    uint32_t saves;
    uint32_t header_hash;
};
#define HEADER_HASHED_BYTES 28  /* the header up to header_hash */
_Static_assert(sizeof(struct store_header) == HEADER_HASHED_BYTES + 4, "header layout");

static uint8_t block[SD_BLOCK_BYTES];

uint32_t store_hash(const uint8_t *bytes, uint32_t n) {
    uint32_t h = FNV_OFFSET;
    for (uint32_t i = 0; i < n; i++) h = (h ^ bytes[i]) * FNV_PRIME;
    return h;
}

static uint32_t slot_block(uint32_t slot, uint32_t i) { return STORE_FIRST_SLOT_BLOCK + slot * STORE_SLOT_BLOCKS + i; }

/* Rounds up: 0 bytes take no block, 512 take one and 513 take two. */
static uint32_t blocks_for(uint32_t length) { return (length + SD_BLOCK_BYTES - 1) / SD_BLOCK_BYTES; }

/* The limits on slot and length keep the later block numbers and the copy into text in range. */
static int header_valid(const struct store_header *h) {
    return h->version == STORE_VERSION && h->slot < 2 && h->length <= STORE_TEXT_MAX &&
           h->header_hash == store_hash((const uint8_t *)h, HEADER_HASHED_BYTES);
}

int store_load(struct store_state *st, char *text, uint32_t *length) {
    *length = 0;
    st->blocks = 0;
    if (sd_read_block(STORE_HEADER_BLOCK, block) != SD_OK) {
        st->failed_block = STORE_HEADER_BLOCK;
        return STORE_READ_FAILED;
    }
    struct store_header h;
    memcpy(&h, block, sizeof h);
    if (memcmp(h.magic, STORE_MAGIC, STORE_MAGIC_BYTES) != 0) return STORE_EMPTY;
    if (!header_valid(&h)) return STORE_BAD_HEADER;
    st->has_slot = 1;
    st->slot = h.slot;
    st->saves = h.saves;
    for (uint32_t i = 0; i < blocks_for(h.length); i++) {
        if (sd_read_block(slot_block(h.slot, i), block) != SD_OK) {
            st->failed_block = slot_block(h.slot, i);
            return STORE_READ_FAILED;
        }
        uint32_t n = h.length - i * SD_BLOCK_BYTES;
        /* Copies just what remains in the last block: for 700 bytes the second pass has n = 188. */
        memcpy(text + i * SD_BLOCK_BYTES, block, n < SD_BLOCK_BYTES ? n : SD_BLOCK_BYTES);
        st->blocks++;
    }
    *length = h.length;
    return store_hash((const uint8_t *)text, h.length) == h.text_hash ? STORE_OK : STORE_BAD_TEXT;
}

int store_save(struct store_state *st, const char *text, uint32_t length) {
    if (length > STORE_TEXT_MAX) length = STORE_TEXT_MAX;
    /* Without a current slot (a fresh card) slot 0 is as good as any. */
    uint32_t slot = st->has_slot ? 1 - st->slot : 0;
    st->blocks = 0;
    for (uint32_t i = 0; i < blocks_for(length); i++) {
        uint32_t n = length - i * SD_BLOCK_BYTES;
        if (n > SD_BLOCK_BYTES) n = SD_BLOCK_BYTES;
        /* The buffer still holds the previous block, whose bytes would otherwise end up in the
           padding. */
        memset(block, 0, sizeof block);
        memcpy(block, text + i * SD_BLOCK_BYTES, n);
        if (sd_write_block(slot_block(slot, i), block) != SD_OK) {
            st->failed_block = slot_block(slot, i);
            return STORE_WRITE_FAILED;
        }
        st->blocks++;
    }
    struct store_header h = {.version = STORE_VERSION, .slot = slot, .length = length,
                             .text_hash = store_hash((const uint8_t *)text, length), .saves = st->saves + 1};
    memcpy(h.magic, STORE_MAGIC, STORE_MAGIC_BYTES);
    /* Covers the magic and the other fields, so it comes after they are all set. */
    h.header_hash = store_hash((const uint8_t *)&h, HEADER_HASHED_BYTES);
    memset(block, 0, sizeof block);
    memcpy(block, &h, sizeof h);
    if (sd_write_block(STORE_HEADER_BLOCK, block) != SD_OK) {
        st->failed_block = STORE_HEADER_BLOCK;
        return STORE_WRITE_FAILED;
    }
    /* A card without a disk image accepts every block and keeps none. */
    if (sd_read_block(STORE_HEADER_BLOCK, block) != SD_OK) {
        st->failed_block = STORE_HEADER_BLOCK;
        return STORE_READ_FAILED;
    }
    if (memcmp(block, &h, sizeof h) != 0) return STORE_NOT_KEPT;
    /* Updated only once the header is confirmed, so a retry after a failed save writes the same
       slot again. */
    st->has_slot = 1;
    st->slot = slot;
    st->saves = h.saves;
    return STORE_OK;
}
