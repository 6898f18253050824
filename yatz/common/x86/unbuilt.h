// Members the x86 headers list but no unit builds yet (the _OFF lists and
// the lists of stand-ins), in the two builds of the set-up code.
//
// The test build declares them as functions and tests/yatz/doubles stands
// in for them, so that the checker and the table tests see every row. The
// product build (YATZ_X86_PRODUCT, the product set-ups of
// cmake/modules/34-yatz-x86.cmake) declares each name as an object of type
// yatz_x86_unbuilt instead and links no stand-in: the set-ups install every
// row through yatz_x86_set, which leaves a slot as it is for such a name,
// so the slot keeps the member (or portable kernel) installed before it.
#ifndef YATZ_COMMON_X86_UNBUILT_H
#define YATZ_COMMON_X86_UNBUILT_H

struct yatz_x86_unbuilt
{
};

template <class Slot, class Member>
inline void yatz_x86_set(Slot& slot, Member member)
{
    slot = member;
}

template <class Slot>
inline void yatz_x86_set(Slot&, yatz_x86_unbuilt)
{
}

// The product build's declaration of one name.
#define YATZ_X86_UNBUILT(name) constexpr yatz_x86_unbuilt name{};

#endif
