// SPDX-License-Identifier: MIT
// The name index of a large variable list: an open-addressing hash table
// over the list's nodes, owned by the head's bookkeeping and released with
// the list.
//
// A request body chooses the names, so a fixed hash would let a client
// send names that all collide and make every addition a walk of the whole
// table.  Each index therefore draws its own random key and hashes with
// SipHash-1-3, whose output cannot be steered without knowing the key.
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal.h"

namespace formwick {
namespace {

struct slot {
  uint64_t hash;
  varlist *node;  // null in a free slot
};

}  // namespace

// Most names that a large body brings are new, and a probe of a large table
// is a cache miss that the processor must wait for before it knows.  Two
// things spare that wait: a filter a sixteenth of the table's size,
// which stays in cache and answers "not there" for nearly every new name;
// and additions held back in a short queue and placed a batch at a time,
// their slots fetched together, so that their misses overlap.
constexpr size_t batch_size = 16;

struct nameindex {
  uint64_t key[2];
  size_t mask;   // slots - 1; slots is a power of two
  size_t names;  // names placed in slots and queued, at most 4/5 of all slots
  slot *slots;
  uint64_t *filter;  // one word per 8 slots; two bits of a word per name
  size_t queued;     // additions not yet placed
  slot queue[batch_size];
};

namespace {

constexpr size_t initial_slots = 32;
constexpr size_t slots_per_filter_word = 8;

// A name's filter word and its two bits in it, from the hash bits above
// the ones that pick its slot in any table of fewer than 2^20 slots.
uint64_t *filter_word(const nameindex *index, uint64_t hash) {
  size_t words = (index->mask + 1) / slots_per_filter_word;
  return index->filter + ((hash >> 32) & (words - 1));
}
uint64_t filter_bits(uint64_t hash) {
  return (uint64_t{1} << ((hash >> 20) & 63)) | (uint64_t{1} << ((hash >> 26) & 63));
}

uint64_t rotl(uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

struct sipstate {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

uint64_t siphash13(const uint64_t key[2], const char *data, size_t len) {
  sipstate s{0x736f6d6570736575ULL ^ key[0], 0x646f72616e646f6dULL ^ key[1],
             0x6c7967656e657261ULL ^ key[0], 0x7465646279746573ULL ^ key[1]};
  size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    memcpy(&m, data + i, 8);
    s.compress(m);
  }
  uint64_t last = static_cast<uint64_t>(len) << 56;
  for (size_t i = whole; i < len; i++) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  }
  s.compress(last);
  s.v2 ^= 0xff;
  s.round(), s.round(), s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void draw_key(uint64_t key[2]) {
  if (getrandom(key, 2 * sizeof(uint64_t), GRND_NONBLOCK) == 2 * sizeof(uint64_t)) return;
  // No entropy yet (very early boot) or no getrandom: fall back to what
  // differs between processes and calls.  Weaker, but still not a key a
  // client can know in advance.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t mix[2] = {static_cast<uint64_t>(now.tv_nsec) ^ reinterpret_cast<uintptr_t>(key),
                           static_cast<uint64_t>(now.tv_sec) ^ static_cast<uint64_t>(getpid())};
  key[0] = siphash13(mix, reinterpret_cast<const char *>(&now), sizeof now);
  key[1] = siphash13(mix, reinterpret_cast<const char *>(mix), sizeof mix);
}

// Zeroed slots.  A large table goes in huge pages where it can (map_large),
// since its probes land anywhere in it.
slot *make_slots(size_t count) {
  if (count * sizeof(slot) >= large_size) {
    size_t length;
    void *slots = map_large(count * sizeof(slot), &length);
    memset(slots, 0, length);
    return static_cast<slot *>(slots);
  }
  void *slots = calloc(count, sizeof(slot));
  if (slots == nullptr) out_of_memory();
  return static_cast<slot *>(slots);
}

uint64_t *make_filter(size_t slots) {
  void *words = calloc(slots / slots_per_filter_word, sizeof(uint64_t));
  if (words == nullptr) out_of_memory();
  return static_cast<uint64_t *>(words);
}

void place(nameindex *index, const slot &entry) {
  size_t i = entry.hash & index->mask;
  while (index->slots[i].node != nullptr)
    i = (i + 1) & index->mask;
  index->slots[i] = entry;
}

// Places entries, their slots fetched first, all together
// (__builtin_prefetch: GCC and Clang, as the codecs' built-ins are).
void place_batch(nameindex *index, const slot *entries, size_t count) {
  for (size_t e = 0; e < count; e++)
    __builtin_prefetch(&index->slots[entries[e].hash & index->mask], 1);
  for (size_t e = 0; e < count; e++)
    place(index, entries[e]);
}

void place_queued(nameindex *index) {
  place_batch(index, index->queue, index->queued);
  index->queued = 0;
}

// The table fills to four fifths before it grows: the filter turns away
// nearly every lookup of an absent name, the probe that a full table makes
// long.
bool room_for(size_t slots, size_t names) {
  return 5 * names <= 4 * slots;
}

// Slots for a table of at least least slots that holds expected names.
size_t slots_for(size_t least, size_t expected) {
  size_t slots = least;
  while (!room_for(slots, expected))
    slots *= 2;
  return slots;
}

// Gives the table (and its filter) count slots and places every name again,
// the queued ones first where they belong.
void grow(nameindex *index, size_t count) {
  place_queued(index);
  slot *old = index->slots;
  size_t old_count = index->mask + 1;
  index->slots = make_slots(count);
  index->mask = count - 1;
  free(index->filter);
  index->filter = make_filter(count);
  slot batch[batch_size] = {};
  size_t batched = 0;
  for (size_t i = 0; i < old_count; i++) {
    if (old[i].node == nullptr) continue;
    *filter_word(index, old[i].hash) |= filter_bits(old[i].hash);
    batch[batched++] = old[i];
    if (batched == batch_size) {
      place_batch(index, batch, batched);
      batched = 0;
    }
  }
  place_batch(index, batch, batched);
  free(old);
}

bool holds(const slot &s, uint64_t hash, const char *name) {
  return s.hash == hash && s.node->name[0] == name[0] && strcmp(s.node->name, name) == 0;
}

}  // namespace

nameindex *index_build(varlist *head, size_t expected) noexcept {
  auto *index = static_cast<nameindex *>(mymalloc(sizeof(nameindex)));
  size_t slots = slots_for(initial_slots, expected);
  index->mask = slots - 1;
  index->names = 0;
  index->slots = make_slots(slots);
  index->filter = make_filter(slots);
  index->queued = 0;
  draw_key(index->key);
  for (varlist *node = head; node != nullptr; node = node->next) {
    index_add(index, node, siphash13(index->key, node->name, strlen(node->name)));
  }
  return index;
}

varlist *index_find(const nameindex *index, const char *name, size_t len, uint64_t *hash) noexcept {
  uint64_t h = siphash13(index->key, name, len);
  *hash = h;
  uint64_t bits = filter_bits(h);
  if ((*filter_word(index, h) & bits) != bits) return nullptr;
  for (size_t q = 0; q < index->queued; q++) {
    if (holds(index->queue[q], h, name)) return index->queue[q].node;
  }
  for (size_t i = h & index->mask;; i = (i + 1) & index->mask) {
    const slot &s = index->slots[i];
    if (s.node == nullptr) return nullptr;
    if (holds(s, h, name)) return s.node;
  }
}

bool index_full(const nameindex *index) noexcept {
  return !room_for(index->mask + 1, index->names + 1);
}

void index_grow(nameindex *index, size_t expected) noexcept {
  size_t count = index->mask + 1;
  grow(index, slots_for(2 * count, expected > index->names ? expected : index->names + 1));
}

void index_add(nameindex *index, varlist *node, uint64_t hash) noexcept {
  if (index_full(index)) index_grow(index, 0);
  *filter_word(index, hash) |= filter_bits(hash);
  // Fetched now, the slot is at hand when the batch is placed.
  __builtin_prefetch(&index->slots[hash & index->mask], 1);
  index->queue[index->queued++] = slot{hash, node};
  index->names++;
  if (index->queued == batch_size) place_queued(index);
}

void index_free(nameindex *index) noexcept {
  if (index == nullptr) return;
  free(index->slots);
  free(index->filter);
  free(index);
}

}  // namespace formwick
