// Intrusive doubly linked list of frames. The links live in the frames
// (Frame::next, Frame::prev), so a frame is in at most one list at a time and
// moving it between lists allocates nothing. The list owns no frame. No lock:
// the owner serialises access.
#ifndef ZORV_COMMON_PICLIST_H
#define ZORV_COMMON_PICLIST_H

#include <cstdint>

namespace zorv {

class Frame;

class PicList
{
public:
    Frame*  first;
    Frame*  last;
    int32_t count;    // 0 exactly when first and last are none

    PicList() : first(nullptr), last(nullptr), count(0) {}

    void pushFront(Frame& frame);
    void pushBack(Frame& frame);

    // None when the list is empty. Removed frames have their links cleared.
    Frame* popFront();
    Frame* popBack();

    // The first frame from `first` with this POC, or none.
    Frame* getPOC(int poc);

    // The frame must be in this list.
    void remove(Frame& frame);

    bool empty() const { return !count; }
};

} // namespace zorv

#endif
