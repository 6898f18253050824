/*
 * Links and unlinks frames in constant time by rewriting neighbour pointers; both pops go through
 * remove, so the ends, the links and count change together.
 */
#include "zorv/common/piclist.h"

#include "zorv/common/frame.h"

namespace zorv {

void PicList::pushFront(Frame& frame)
{
    frame.next = first;
    frame.prev = nullptr;
    // An empty list has no old head to link back, so the frame becomes last as well.
    if (count)
        first->prev = &frame;
    else
        last = &frame;
    first = &frame;
    count++;
}

void PicList::pushBack(Frame& frame)
{
    frame.next = nullptr;
    frame.prev = last;
    if (count)
        last->next = &frame;
    else
        first = &frame;
    last = &frame;
    count++;
}

Frame* PicList::popFront()
{
    if (!first)
        return nullptr;
    Frame* f = first;
    remove(*f);
    return f;
}

Frame* PicList::popBack()
{
    if (!last)
        return nullptr;
    Frame* f = last;
    remove(*f);
    return f;
}

Frame* PicList::getPOC(int poc)
{
    for (Frame* f = first; f; f = f->next)
        if (f->poc == poc)
            return f;
    return nullptr;
}

void PicList::remove(Frame& frame)
{
    if (count == 1)
        first = last = nullptr;
    else
    {
        if (first == &frame)
            first = frame.next;
        if (last == &frame)
            last = frame.prev;
        if (frame.next)
            frame.next->prev = frame.prev;
        if (frame.prev)
            frame.prev->next = frame.next;
    }
    count--;
    // Cleared only after the neighbours were joined through these links; a loop that removes
    // frames as it walks must read next beforehand.
    frame.next = frame.prev = nullptr;
}

} // namespace zorv
