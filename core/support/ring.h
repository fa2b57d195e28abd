// A fixed ring of values: the input queues between the window and the
// guest. A value put into a full ring is dropped.
#pragma once

#include <cstdint>

template <typename T, int32_t N>
struct ring_buffer {
    T item[N];
    int32_t count;
    int32_t head;
    int32_t tail;
};

template <typename T, int32_t N>
bool ring_put(ring_buffer<T, N> &ring, T value) {
    if (ring.count == N) return false;
    ring.item[ring.tail] = value;
    ring.tail = (ring.tail + 1) % N;
    ring.count++;
    return true;
}

template <typename T, int32_t N>
bool ring_take(ring_buffer<T, N> &ring, T &value) {
    if (ring.count == 0) return false;
    value = ring.item[ring.head];
    ring.head = (ring.head + 1) % N;
    ring.count--;
    return true;
}
