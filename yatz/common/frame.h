// Frames and the null-terminated pointer arrays they move through.
#ifndef YATZ_COMMON_FRAME_H
#define YATZ_COMMON_FRAME_H

#include "yatz/common/common.h"

// Pointer arrays: the first null entry ends the contents. The owner makes
// room for the largest content plus the terminator; nothing here grows an
// array. The element type is a frame in the library and any pointer in the
// front end.

// Stores the item in the first null slot.
template<typename T>
void yatz_frame_push(T** list, T* item)
{
    int i = 0;
    while (list[i])
        i++;
    list[i] = item;
}

// Takes the last item, clearing its slot. An empty array is a broken
// invariant.
template<typename T>
T* yatz_frame_pop(T** list)
{
    yatz_assert(list[0]);
    int i = 0;
    while (list[i + 1])
        i++;
    T* item = list[i];
    list[i] = nullptr;
    return item;
}

// Moves every item one slot up and stores the item in slot 0.
template<typename T>
void yatz_frame_unshift(T** list, T* item)
{
    int i = 0;
    while (list[i])
        i++;
    for (; i > 0; i--)
        list[i] = list[i - 1];
    list[0] = item;
}

// Takes the first item and moves the rest (the terminator included) one
// slot down. An empty array is a broken invariant.
template<typename T>
T* yatz_frame_shift(T** list)
{
    T* frame = list[0];
    yatz_assert(frame);
    int i = 0;
    for (; list[i]; i++)
        list[i] = list[i + 1];
    return frame;
}

#endif
